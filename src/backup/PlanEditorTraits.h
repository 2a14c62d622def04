#pragma once

#include <string>
#include <vector>

// What tells the four plan editors apart: the kind they store, their
// control ids and their file-type boxes.
struct PlanTypeBox {
    std::string id;                       // the check box's control id
    std::string text;                     // its text, leading blanks included
    std::string appended;                 // the patterns it adds to the filter
    std::vector<std::string> recognised;  // all present: a stored filter checks it
};

struct PlanEditorTraits {
    int kind = 0;            // PolicyType
    std::string folderEdit;  // control ids
    std::string browseButton;
    std::string weeklyRadio;  // "周"
    std::string dailyRadio;   // "天"
    std::string weekdayList;
    std::string otherEdit;           // the free pattern list beside "其它"
    std::string otherText;           // text of the "其它" box (1009)
    bool nameChecksOk = false;       // a change of the plan name re-checks OK too
    std::vector<PlanTypeBox> boxes;  // in filter order

    static const PlanEditorTraits& Document();
    static const PlanEditorTraits& Photo();
    static const PlanEditorTraits& Music();
    static const PlanEditorTraits& Video();
};
