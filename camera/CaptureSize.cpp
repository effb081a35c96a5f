#include "camera/CaptureSize.h"

#include <cctype>

namespace {

std::string Trim(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

// Leading blanks, an optional sign, then digits up to the first other character.
int LeadingInteger(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    long long value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at] - '0');
        if (value > 0x7FFFFFFF) {
            value = 0x7FFFFFFF;
        }
        ++at;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

CaptureSize ParseCaptureSize(const std::string& text)
{
    std::string widthText;
    std::string heightText;
    const size_t x = text.find('x');
    if (x != std::string::npos) {
        widthText = Trim(text.substr(0, x));
        heightText = Trim(text.substr(x + 1));
    }
    CaptureSize size;
    size.width = LeadingInteger(widthText);
    size.height = LeadingInteger(heightText);
    if (size.width == 0) {
        size.width = 640;
    }
    if (size.height == 0) {
        size.height = 480;
    }
    return size;
}
