/*
 * Builds the four editors' trait tables, one per kind (1 document, 2 photo, 3 music, 4 video).
 * Each table is a function-local static, made once on its first call and returned by reference.
 * That matters because each editor keeps only a reference to its traits. The fields are given in
 * declaration order: kind, folder edit, browse button, weekly radio, daily radio, weekday list,
 * other edit, other text, nameChecksOk, then the boxes.
 */
#include "PlanEditorTraits.h"

const PlanEditorTraits& PlanEditorTraits::Document() {
    // Every appended string ends with a comma, so filters join by plain concatenation; for
    // example, checking the text and PDF boxes gives "*.txt,*.rtf,*.pdf,".
    static const PlanEditorTraits traits{
        1,
        "1093",
        "2502",
        "3002",
        "1044",
        "2034",
        "3000",
        "其它",
        false,
        {
            {"1004", "文本文件（txt、rtf）", "*.txt,*.rtf,", {"*.txt", "*.rtf"}},
            {"1005",
             "office文件(Word、Excel、PPT)",
             "*.doc,*.xls,*.ppt,*.docx,*.xlsx,*.pptx,",
             {"*.doc", "*.xls", "*.ppt", "*.pptx", "*.docx", "*.xlsx"}},
            {"1006", "office模板(Word、Excel、PPT)", "*.dotx,*.xltx,*.potx,", {"*.dotx", "*.xltx", "*.potx"}},
            {"1007", "PDF文档", "*.pdf,", {"*.pdf"}},
            {"1008", "程序文档(java、c++、php)", "*.java,*.c,*.c++,*.php,", {"*.java", "*.c", "*.c++", "*.php"}},
        }};
    return traits;
}

const PlanEditorTraits& PlanEditorTraits::Photo() {
    // Photo and video set nameChecksOk, so editing the plan name also re-checks whether OK may be
    // enabled; document and music do not.
    static const PlanEditorTraits traits{2,
                                         "1041",
                                         "1013",
                                         "1047",
                                         "1048",
                                         "1094",
                                         "1044",
                                         "其它",
                                         true,
                                         {
                                             {"1004", "   JPG/JPEG", "*.jpg,*.jpeg,", {"*.jpg", "*.jpeg"}},
                                             {"1005", "    PNG", "*.png,", {"*.png"}},
                                             {"1006", "    GIF", "*.gif,", {"*.gif"}},
                                             {"1007", "    BMP", "*.bmp,", {"*.bmp"}},
                                         }};
    return traits;
}

const PlanEditorTraits& PlanEditorTraits::Music() {
    // A stored filter checks a box only when every one of its recognised patterns is present. The
    // music album box therefore needs both "*.jpg" and "*.png".
    static const PlanEditorTraits traits{
        3,
        "2501",
        "1013",
        "1045",
        "1046",
        "1094",
        "3001",
        "  其它",
        false,
        {
            {"1004",
             "  常见格式(mp3、wma、wav、aac)",
             "*.mp3,*.wma,*.wav,*.aac,",
             {"*.mp3", "*.wma", "*.wav", "*.aac"}},
            {"1005", "  无损音乐(flac、apc、ogg)", "*.flac,*.apc,*.ogg,", {"*.flac", "*.apc", "*.ogg"}},
            {"1006", "音乐字幕(lrc)", "*.lrc,", {"*.lrc"}},
            {"1007", "  播放列表(asx、mu3、cue)", "*.asx,*.mu3,*.cue,", {"*.asx", "*.mu3", "*.cue"}},
            {"1008", "  专辑图片(音乐通目录jpg/png)", "*.jpg,*.png,", {"*.jpg", "*.png"}},
        }};
    return traits;
}

// The video box ids skip from 1008 to 1010 because 1009 is the id of the "其它" box itself.
const PlanEditorTraits& PlanEditorTraits::Video() {
    static const PlanEditorTraits traits{
        4,
        "1001",
        "1013",
        "1028",
        "1029",
        "1094",
        "1025",
        "  其它",
        true,
        {
            {"1004", "  Windows媒体(asf、avi、wmv)", "*.asf,*.avi,*.wmv,", {"*.asf", "*.avi", "*.wmv"}},
            {"1005", "  Real媒体(rm、rmvb)", "*.rm,*.rmvb,", {"*.rm", "*.rmvb"}},
            {"1006", "  MPEG1/2媒体(mpeg、mpg、ts)", "*.mpeg,*.mpg,*.ts,", {"*.mpeg", "*.mpg", "*.ts"}},
            {"1007", "  MPEG4媒体(mp4,mkv、3gp)", "*.mp4,*.mkv,*.3gp,", {"*.mp4", "*.mkv", "*.3gp"}},
            {"1008", "  Apple媒体(mov)", "*.mov,", {"*.mov"}},
            {"1010", "  Flash媒体(flv、swf)", "*.flv,*.swf,", {"*.flv", "*.swf"}},
            {"1011", "  DVD媒体(ifo、vob、dat)", "*.ifo,*.vob,*.dat,", {"*.ifo", "*.vob", "*.dat"}},
            {"1012", "  视频字幕(ass、srt、ssa)", "*.ass,*.srt,*.ssa,", {"*.ass", "*.srt", "*.ssa"}},
        }};
    return traits;
}
