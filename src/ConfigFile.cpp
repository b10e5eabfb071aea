#include "ConfigFile.h"

#include <climits>
#include <fstream>
#include <sstream>

#include "platform/FileWriter.h"

ConfigFile::ConfigFile(const std::string& fileName) : fileName(fileName) {
    load();
}

void ConfigFile::load() {
    std::ifstream in(fileName);
    if (!in.is_open())
        return;
    std::string line;
    while (std::getline(in, line))
        parseLine(line);
}

void ConfigFile::parseLine(const std::string& rawLine) {
    if (rawLine.empty() || rawLine[0] == '#' || rawLine[0] == '\r')
        return;
    // A file saved on Windows keeps a CR before each LF; drop it so the file
    // reads the same on both systems. Any CRs and spaces that end the line go
    // with it: a value that ended in a CR could not be written back as read,
    // since a save ends lines with LF alone.
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();

    const std::string::size_type separator = line.find('=');
    if (separator == std::string::npos)
        return;

    std::string::size_type keyEnd = separator;
    while (keyEnd > 0 && line[keyEnd - 1] == ' ')
        --keyEnd;
    std::string::size_type valueStart = separator + 1;
    while (valueStart < line.size() && line[valueStart] == ' ')
        ++valueStart;
    std::string::size_type valueEnd = line.size();
    while (valueEnd > valueStart && line[valueEnd - 1] == ' ')
        --valueEnd;

    set(line.substr(0, keyEnd), line.substr(valueStart, valueEnd - valueStart));
}

void ConfigFile::set(const std::string& key, const std::string& value) {
    entries[key] = value;
}

// The whole file is written anew beside the old one and renamed into place,
// so a crash in between cannot leave a short file that the next start would
// take for missing settings. A file that cannot be written is left alone.
void ConfigFile::save(const std::string& targetName) const {
    std::ostringstream text;
    for (const auto& entry : entries)
        text << entry.first << '=' << entry.second << '\n';
    platform::writeTextFileReplacing(targetName.empty() ? fileName : targetName, text.str());
}

void ConfigFile::clear(bool saveAfterwards) {
    entries.clear();
    if (saveAfterwards)
        save();
}

namespace {

bool isConversionSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Base 10 only, leading white space and a sign allowed, trailing text ignored.
bool ConfigFile::convert(const std::string& text, int& value) {
    std::string::size_type pos = 0;
    while (pos < text.size() && isConversionSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    bool anyDigit = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        anyDigit = true;
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > limit)
            return false;
    }
    if (!anyDigit)
        return false;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

bool ConfigFile::convert(const std::string& text, bool& value) {
    int number = 0;
    if (!convert(text, number) || (number != 0 && number != 1))
        return false;
    value = number == 1;
    return true;
}

bool ConfigFile::convert(const std::string& text, std::string& value) {
    value = text;
    return true;
}
