/*
 * Builds RichText values as lists of runs and parses the small brace or angle-bracket markup into
 * them. AppendMarkup looks for an opening bracket, hands the text up to the first matching closer
 * to ReadTag, and keeps anything ReadTag refuses as literal text. AddText merges neighbouring text
 * runs, so the same visible text gives the same runs however it was appended, which the defaulted
 * equality relies on.
 */
#include "RichText.h"

#include <charconv>
#include <optional>

namespace ui {

namespace {

// Only the space character separates words; runs of spaces and leading or trailing spaces give no
// empty words.
std::vector<std::string_view> SplitWords(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// The whole word must be a number: "4px" and an empty word are refused, while "-3" is taken.
std::optional<int> ReadInt(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Reads one tag's inside ("x 4", "i a.png 2 1", "/b"); nothing when it is not
// a tag this markup knows, in which case the characters stay text.
std::optional<TextRun> ReadTag(std::string_view inside) {
    auto words = SplitWords(inside);
    if (words.empty()) return std::nullopt;
    TextRun run;
    std::string_view name = words[0];
    // x and y take exactly one number, which may be negative.
    if ((name == "x" || name == "y") && words.size() == 2) {
        auto n = ReadInt(words[1]);
        if (!n) return std::nullopt;
        run.kind = name == "x" ? TextRun::Kind::Space : TextRun::Kind::Skip;
        run.amount = *n;
        return run;
    }
    if (name == "i" && words.size() >= 2 && words.size() <= 4) {
        run.kind = TextRun::Kind::Image;
        run.text = std::string(words[1]);
        if (words.size() >= 3) {
            auto parts = ReadInt(words[2]);
            // Refusing a part count below 1 keeps the width divided by parts in the renderer away
            // from zero.
            if (!parts || *parts < 1) return std::nullopt;
            run.parts = *parts;
        }
        if (words.size() == 4) {
            auto index = ReadInt(words[3]);
            // For example, "i a.png 2 2" is refused: with 2 parts, only indexes 0 and 1 exist.
            if (!index || *index < 0 || *index >= run.parts) return std::nullopt;
            run.index = *index;
        }
        return run;
    }
    // The remaining tags take no arguments, so "b x" stays as text.
    if (words.size() != 1) return std::nullopt;
    if (name == "b") run.kind = TextRun::Kind::Bold;
    else if (name == "/b") run.kind = TextRun::Kind::EndBold;
    else if (name == "a") run.kind = TextRun::Kind::Link;
    else if (name == "/a") run.kind = TextRun::Kind::EndLink;
    else if (name == "n") run.kind = TextRun::Kind::NewLine;
    else return std::nullopt;
    return run;
}

}  // namespace

RichText RichText::Plain(std::string_view text) {
    RichText t;
    t.AppendPlain(text);
    return t;
}

RichText RichText::Markup(std::string_view markup) {
    RichText t;
    t.AppendMarkup(markup);
    return t;
}

void RichText::AddText(std::string_view text) {
    if (text.empty()) return;
    // Joins the previous text run instead of starting a new one.
    if (!runs_.empty() && runs_.back().kind == TextRun::Kind::Text) {
        runs_.back().text.append(text);
        return;
    }
    TextRun run;
    run.text = std::string(text);
    runs_.push_back(std::move(run));
}

RichText& RichText::AppendPlain(std::string_view text) {
    AddText(text);
    return *this;
}

RichText& RichText::AppendMarkup(std::string_view markup) {
    size_t i = 0;
    while (i < markup.size()) {
        char open = markup[i];
        if (open == '{' || open == '<') {
            char close = open == '{' ? '}' : '>';
            // The first closer of the same kind ends the tag, so "{b>" is not a tag, and in "{a
            // {b}" the inside is "a {b".
            size_t end = markup.find(close, i + 1);
            if (end != std::string_view::npos) {
                if (auto run = ReadTag(markup.substr(i + 1, end - i - 1))) {
                    runs_.push_back(std::move(*run));
                    i = end + 1;
                    continue;
                }
            }
        }
        // For a refused or unclosed tag, the text up to the next opener after i is literal: "{a
        // {b}" gives the text "{a " and then Bold, and "{zz}" stays as written.
        size_t next = markup.find_first_of("{<", i + 1);
        if (next == std::string_view::npos) next = markup.size();
        AddText(markup.substr(i, next - i));
        i = next;
    }
    return *this;
}

RichText& RichText::Append(const RichText& other) {
    for (const auto& run : other.runs_) {
        // Merging here as well stops a text run at the joint from splitting in two.
        if (run.kind == TextRun::Kind::Text) AddText(run.text);
        else runs_.push_back(run);
    }
    return *this;
}

std::string RichText::PlainText() const {
    std::string s;
    for (const auto& run : runs_)
        if (run.kind == TextRun::Kind::Text) s += run.text;
    return s;
}

std::string RichText::Describe() const {
    std::string s;
    for (const auto& run : runs_) {
        switch (run.kind) {
        case TextRun::Kind::Text: s += run.text; break;
        case TextRun::Kind::Space: s += "[x " + std::to_string(run.amount) + "]"; break;
        case TextRun::Kind::Skip: s += "[y " + std::to_string(run.amount) + "]"; break;
        case TextRun::Kind::Image:
            s += "[i " + run.text;
            // A default part count and index are left out; otherwise both are written, e.g. "[i
            // a.png 3 1]".
            if (run.parts != 1 || run.index != 0)
                s += " " + std::to_string(run.parts) + " " + std::to_string(run.index);
            s += "]";
            break;
        case TextRun::Kind::Bold: s += "[b]"; break;
        case TextRun::Kind::EndBold: s += "[/b]"; break;
        case TextRun::Kind::Link: s += "[a]"; break;
        case TextRun::Kind::EndLink: s += "[/a]"; break;
        case TextRun::Kind::NewLine: s += "[n]"; break;
        }
    }
    return s;
}

}  // namespace ui
