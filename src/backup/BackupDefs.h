#pragma once

// Messages and codes shared by the backup windows.

// A loader hands the cloud-backup window its rows (the record is the rows).
constexpr unsigned WM_BACKUP_LIST_ITEM = 1424;
// Asks the cloud-backup window to show and reload its plan page (wParam 1).
constexpr unsigned WM_BACKUP_RELOAD = 1425;
// An editor tells the backup home that it is done (saved or cancelled).
constexpr int ID_PLAN_EDITOR_DONE = 1326;

// What the backup home and its editors are doing.
enum PlanMode {
    PLAN_MODE_NONE = 0,
    PLAN_MODE_NEW = 1,   // add a plan
    PLAN_MODE_EDIT = 2,  // modify the plan at the plan index
};

// The plan kinds as stored in PolicyType.
enum PlanKind {
    PLAN_DOCUMENT = 1,
    PLAN_PHOTO = 2,
    PLAN_MUSIC = 3,
    PLAN_VIDEO = 4,
};

// BackupPolicy::editState, the editors' change marker.
enum PlanEditState {
    PLAN_LOADED = 0,
    PLAN_ADDED = 1,
    PLAN_MODIFIED = 2,
    PLAN_ADDED_MODIFIED = 3,
    PLAN_REMOVED = 5,
};

// The two pages of the cloud-backup window.
enum BackupPage {
    BACKUP_PAGE_CLOUD = 1,
    BACKUP_PAGE_PLANS = 2,
};
