#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// One piece of a rich text.
struct TextRun {
    enum class Kind {
        Text,     // text, shown exactly as it stands
        Space,    // {x n}: n pixels of horizontal space
        Skip,     // {y n}: move down n pixels
        Image,    // {i file [count [index]]}: image, or part index of count side-by-side parts
        Bold,     // {b}
        EndBold,  // {/b}
        Link,     // {a}
        EndLink,  // {/a}
        NewLine,  // {n}
    };
    Kind kind = Kind::Text;
    std::string text;  // Text: the text; Image: the file name
    int amount = 0;    // Space and Skip: pixels
    int parts = 1;     // Image: number of side-by-side parts
    int index = 0;     // Image: which part

    bool operator==(const TextRun&) const = default;
};

// The text of a control: plain text and the small markup that the windows
// write themselves ({x n}, {y n}, {i file}, {b}...{/b}, {a}...{/a}, {n},
// also written with angle brackets). Markup is parsed only from texts the
// program writes (Markup, AppendMarkup); names and other outside texts go in
// with Plain or AppendPlain and are never read as markup, whatever braces or
// angle brackets they hold.
class RichText {
public:
    RichText() = default;

    static RichText Plain(std::string_view text);
    static RichText Markup(std::string_view markup);

    RichText& AppendPlain(std::string_view text);
    RichText& AppendMarkup(std::string_view markup);
    RichText& Append(const RichText& other);

    // The text without markup: the text runs joined.
    std::string PlainText() const;

    const std::vector<TextRun>& Runs() const { return runs_; }
    bool empty() const { return runs_.empty(); }

    // A readable form for tests and traces: text as it stands, every other
    // run in square brackets, e.g. "[x 4][i nodeHead.png][b]name[/b]".
    std::string Describe() const;

    bool operator==(const RichText&) const = default;

private:
    void AddText(std::string_view text);
    std::vector<TextRun> runs_;
};

}  // namespace ui
