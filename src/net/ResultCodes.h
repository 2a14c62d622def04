#pragma once

// Result codes of every server call and transfer of HttpClient and of the
// server-action proxies. One meaning throughout:
//   0            success
//   above 0      the server's "errorCode", returned unchanged
//   below 0      the client's own failures listed here
// The heartbeat returns a 64-bit value instead (see HttpClient::heartbeat).

// Success.
inline constexpr int ERR_OK = 0;

// The request could not be carried out (connection, TLS, time-out, any
// exception of the network library), or a transfer ended before its
// position reached its total (cancel, short body, failed read or write).
inline constexpr int ERR_NETWORK = -100014;

// The reply body is not a JSON object, or has no "errorCode"; for a
// download: the reply carries no "errorCode" header field.
inline constexpr int ERR_BAD_REPLY = -100103;

// The caller gave no record to fill (getAccountProperty, getFileProperties).
inline constexpr int ERR_NO_RECORD = -100104;

// The working record of a list reader could not be allocated.
inline constexpr int ERR_NO_MEMORY = -100105;

// Nothing was sent: the item an upload of a new file goes to may have been
// made on the server since the upload last looked at it (its preparation
// took long); the upload looks again on its next try.
inline constexpr int ERR_SERVER_CHANGED = -100106;

// Nothing was sent: the batch path list was empty or its two lists differ in
// length (remove, move); a group block read returned no data (openFile4w);
// the answer of a proxy operation that its class does not serve.
inline constexpr int ERR_NOT_SENT = -1;

// Texts that getFileDigest and HttpClient::resultText return instead of a
// result code.
inline constexpr char kDigestServerError[] = "6002";           // "errorCode" not 0
inline constexpr char kResultEmptyText[] = "errorNULL";        // "result" is an empty text
inline constexpr char kResultBadReplyText[] = "error-100103";  // no JSON, or no "result"

// Server codes that have a meaning in the client, with the message a user
// reads for each (ServerCodeMessage).
inline constexpr int SERVER_WRONG_USER = 10001;         // login: unknown user or wrong password
inline constexpr int SERVER_WRONG_PASSWORD = 10002;     // login: wrong password
inline constexpr int SERVER_UPLOAD_REFUSED = 60001;     // upload/preprocess: refused for good
inline constexpr int SERVER_FILE_GONE = 60002;          // download: the file is gone for good
inline constexpr int SERVER_NOT_FOUND = 60003;          // getFileProperties and others: no such item
inline constexpr int SERVER_FOLDER_EXISTS = 60005;      // makeDir: the folder exists (success)
inline constexpr int SERVER_ALREADY_REMOVED = 60013;    // removeToRecycleBin: already gone
inline constexpr int SERVER_UPLOAD_DENIED = 60023;      // upload: no right to write
inline constexpr int SERVER_OPERATION_REFUSED = 60038;  // makeDir, moveFile: refused
inline constexpr int SERVER_MOVE_ACROSS_SPACES = 9004;  // moveFile: the destination is in another space
inline constexpr int SERVER_UPLOAD_TOO_LARGE = 60087;   // upload: above the account's size limit
inline constexpr int SERVER_QUOTA_EXCEEDED = 60088;     // upload: the space is full
// Codes above this value end an upload for good (the task is dropped).
inline constexpr int SERVER_FINAL_CODE_FLOOR = 60000;

// The message a user reads for a server code above, or for ERR_NETWORK;
// null for any other code (the caller shows the number).
constexpr const char* ServerCodeMessage(int code) {
    switch (code) {
    case SERVER_WRONG_USER: return "The user name or the password is wrong.";
    case SERVER_WRONG_PASSWORD: return "The password is wrong.";
    case SERVER_UPLOAD_REFUSED: return "The server refused this file.";
    case SERVER_FILE_GONE: return "The file no longer exists on the server.";
    case SERVER_FOLDER_EXISTS: return "The folder already exists on the server.";
    case SERVER_ALREADY_REMOVED: return "The item was already deleted on the server.";
    case SERVER_UPLOAD_DENIED: return "You have no right to write to this folder.";
    case SERVER_OPERATION_REFUSED: return "The server refused this operation for the item.";
    case SERVER_UPLOAD_TOO_LARGE: return "The file is larger than your account allows.";
    case SERVER_QUOTA_EXCEEDED: return "Your space on the server is full.";
    case ERR_NETWORK: return "The server could not be reached.";
    default: return nullptr;
    }
}
