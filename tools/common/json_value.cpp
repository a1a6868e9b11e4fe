#include "json_value.h"

#include <cstdio>
#include <cstdlib>

namespace json {
namespace {

constexpr int max_depth = 64;

class Reader {
   public:
    explicit Reader(const std::string &text) : text_(text) {}

    bool document(Value &value)
    {
        if (!element(value, 0)) {
            return false;
        }
        skip_space();
        return at_ == text_.size() || fail("text after the value");
    }
    const std::string &problem() const { return problem_; }

   private:
    bool fail(const char *what)
    {
        problem_ = std::string(what) + " at byte " + std::to_string(at_);
        return false;
    }
    void skip_space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                      text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool literal(const char *word)
    {
        const std::string expected(word);
        if (text_.compare(at_, expected.size(), expected) != 0) {
            return fail("not a JSON value");
        }
        at_ += expected.size();
        return true;
    }
    bool element(Value &value, int depth)
    {
        skip_space();
        if (depth > max_depth) {
            return fail("nested too deep");
        }
        if (at_ == text_.size()) {
            return fail("a value missing");
        }
        const size_t start = at_;
        switch (text_[at_]) {
        case '{': return object(value, depth) && keep_raw(value, start);
        case '[': return array(value, depth) && keep_raw(value, start);
        case '"': value.kind = Value::Kind::string; return string(value.text);
        case 't': value.kind = Value::Kind::boolean; value.boolean = true; return literal("true");
        case 'f': value.kind = Value::Kind::boolean; return literal("false");
        case 'n': value.kind = Value::Kind::null; return literal("null");
        default: return number(value);
        }
    }
    bool keep_raw(Value &value, size_t start)
    {
        value.raw = text_.substr(start, at_ - start);
        return true;
    }
    bool number(Value &value)
    {
        const size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        const size_t digits = at_;
        while (at_ < text_.size() && (isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                                      text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' ||
                                      (text_[at_] == '-' && at_ > digits))) {
            ++at_;
        }
        const std::string word = text_.substr(start, at_ - start);
        char *end = nullptr;
        value.number = strtod(word.c_str(), &end);
        if (at_ == digits || !isdigit(static_cast<unsigned char>(text_[digits])) || *end != '\0') {
            at_ = start;
            return fail("not a JSON value");
        }
        value.kind = Value::Kind::number;
        return true;
    }
    bool hex4(unsigned &code)
    {
        if (at_ + 4 > text_.size()) {
            return fail("a short \\u escape");
        }
        code = 0;
        for (int n = 0; n < 4; ++n) {
            const char c = text_[at_++];
            const int digit = isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : (c >= 'a' && c <= 'f')              ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F')              ? c - 'A' + 10
                                                                    : -1;
            if (digit < 0) {
                return fail("a bad \\u escape");
            }
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }
    static void put_utf8(unsigned code, std::string &out)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool escape(std::string &out)
    {
        if (at_ == text_.size()) {
            return fail("an unended string");
        }
        const char c = text_[at_++];
        static const std::string plain = "\"\\/bfnrt";
        static const std::string meant = "\"\\/\b\f\n\r\t";
        if (plain.find(c) != std::string::npos) {
            out += meant[plain.find(c)];
            return true;
        }
        unsigned code = 0;
        if (c != 'u' || !hex4(code)) {
            return c == 'u' ? false : fail("a bad escape");
        }
        if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
            at_ += 2;
            unsigned low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return fail("a bad surrogate pair");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(code, out);
        return true;
    }
    bool string(std::string &out)
    {
        ++at_;
        out.clear();
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_++];
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("a control character in a string");
            }
            if (c == '\\' && !escape(out)) {
                return false;
            }
            if (c != '\\') {
                out += c;
            }
        }
        if (at_ == text_.size()) {
            return fail("an unended string");
        }
        ++at_;
        return true;
    }
    // The items of [...] or members of {...}, after the opening bracket.
    template <typename Item>
    bool sequence(char close, int depth, Item item)
    {
        ++at_;
        skip_space();
        if (at_ < text_.size() && text_[at_] == close) {
            ++at_;
            return true;
        }
        for (;;) {
            if (!item(depth + 1)) {
                return false;
            }
            skip_space();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == close) {
                ++at_;
                return true;
            }
            return fail("a comma or a closing bracket missing");
        }
    }
    bool array(Value &value, int depth)
    {
        value.kind = Value::Kind::array;
        return sequence(']', depth, [&](int inner) {
            value.items.emplace_back();
            return element(value.items.back(), inner);
        });
    }
    bool object(Value &value, int depth)
    {
        value.kind = Value::Kind::object;
        return sequence('}', depth, [&](int inner) {
            skip_space();
            std::string key;
            if (at_ == text_.size() || text_[at_] != '"') {
                return fail("a key missing");
            }
            if (!string(key)) {
                return false;
            }
            skip_space();
            if (at_ == text_.size() || text_[at_] != ':') {
                return fail("a colon missing");
            }
            ++at_;
            value.members.push_back(Member{key, Value()});
            return element(value.members.back().value, inner);
        });
    }

    const std::string &text_;
    size_t at_ = 0;
    std::string problem_;
};

}  // namespace

const Value *Value::get(const std::string &key) const
{
    for (const auto &member : members) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

bool parse(const std::string &text, Value &value, std::string &problem)
{
    Reader reader(text);
    value = Value();
    if (!reader.document(value)) {
        problem = reader.problem();
        return false;
    }
    return true;
}

std::string quote(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace json
