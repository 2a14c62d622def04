#pragma once

// The main window's own messages. Other windows and threads post these
// numbers to it through the window registry.
namespace mainwnd {

constexpr unsigned WM_COPYDATA = 74;           // a request of the desktop side (record: ShellRequestRecord)
constexpr unsigned WM_TRAYICON_NOTIFY = 1124;  // the tray icon was used (wParam: tray icon id)
constexpr unsigned WM_SYNC_STOP = 1174;        // stop syncing
constexpr unsigned WM_SYNC_START = 1175;       // start syncing again
constexpr unsigned WM_TRANSFER_STATUS = 1176;  // a transfer status arrived (record: TransferStatus)
constexpr unsigned WM_SHELL_SENDTO = 1177;     // send-to move of the received items
constexpr unsigned WM_SHELL_ADDSYNC = 1178;    // add the kept folder to sync
constexpr unsigned WM_SHELL_UNLINK = 1179;     // stop syncing the kept folder
constexpr unsigned WM_SHELL_DATA23 = 1180;
constexpr unsigned WM_SHELL_DATA21 = 1181;
constexpr unsigned WM_SHELL_DATA22 = 1182;
constexpr unsigned WM_SHELL_OPENWEBFILE = 1183;  // web page of the received local path
constexpr unsigned WM_OPEN_SYNC_FOLDER = 1186;   // show the sync folder in the file manager
constexpr unsigned WM_MENU_EXIT = 1188;
constexpr unsigned WM_MENU_LOGOUT = 1189;  // wParam 1: no confirmation
constexpr unsigned WM_MENU_SETUP = 1190;
constexpr unsigned WM_MENU_OPENWEB = 1191;
constexpr unsigned WM_MENU_OPENSYNCDRIVE = 1192;
constexpr unsigned WM_MENU_PAUSESYNC = 1193;
constexpr unsigned WM_MENU_ABOUT = 1194;

// Engine callbacks that reach the window thread as posted records.
constexpr unsigned WM_TRANSFER_FINISHED = 1195;  // record: FinishedTransfer
constexpr unsigned WM_NEW_MESSAGES = 1196;       // record: std::vector<MessageInfo>

// Tray notice: double click shows the window, right button opens the menu.
constexpr unsigned WM_LBUTTONDBLCLK = 0x0203;
constexpr unsigned WM_RBUTTONUP = 0x0205;
constexpr unsigned kTrayIconId = 203;

// Request codes of the desktop side's channel.
constexpr unsigned COPYDATA_DATA21 = 21;
constexpr unsigned COPYDATA_DATA22 = 22;
constexpr unsigned COPYDATA_DATA23 = 23;
constexpr unsigned COPYDATA_OPENWEBFILE = 24;
constexpr unsigned COPYDATA_ADDSYNC = 25;
constexpr unsigned COPYDATA_UNLINK = 26;
constexpr unsigned COPYDATA_SENDTO = 31;

}  // namespace mainwnd
