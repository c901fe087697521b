// ORVUtilString: the text type of the parameter model (labels, keys, info names).
// Built from a NUL-terminated string (null or empty give an empty text), copied by value and
// compared by its text.
#ifndef ORV_UTIL_STRING_H
#define ORV_UTIL_STRING_H

#include <string>

class ORVUtilString {
public:
    ORVUtilString(const char* text = "")
        : text_(text != nullptr ? text : "") {}  // implicit: tables are written with literals
    ORVUtilString(const ORVUtilString&) = default;
    ORVUtilString(ORVUtilString&&) = default;
    ORVUtilString& operator=(const ORVUtilString&) = default;
    ORVUtilString& operator=(ORVUtilString&&) = default;
    virtual ~ORVUtilString() = default;

    const char* c_str() const { return text_.c_str(); }
    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }

    bool operator==(const ORVUtilString& o) const { return text_ == o.text_; }
    bool operator!=(const ORVUtilString& o) const { return text_ != o.text_; }

private:
    std::string text_;
};

#endif
