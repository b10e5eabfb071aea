#ifndef FULMENO_CONFIGFILE_H
#define FULMENO_CONFIGFILE_H

#include <map>
#include <string>

// Key/value settings bound to one plain-text file. The file is read once at
// construction; nothing reaches the disk until save() or clear(true).
class ConfigFile {
public:
    explicit ConfigFile(const std::string& fileName);
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    // True when the key is present, whether or not its text converts; the
    // variable is only written on a successful conversion.
    template <typename T>
    bool get(const std::string& key, T& value) const {
        const auto found = entries.find(key);
        if (found == entries.end())
            return false;
        convert(found->second, value);
        return true;
    }

    void set(const std::string& key, const std::string& value);
    void save(const std::string& fileName = std::string()) const;
    void clear(bool saveAfterwards);

    const std::string& getFileName() const { return fileName; }
    const std::map<std::string, std::string>& getEntries() const { return entries; }

    // Text to value; false, with the value untouched, when the text does not convert.
    static bool convert(const std::string& text, int& value);
    static bool convert(const std::string& text, bool& value);
    static bool convert(const std::string& text, std::string& value);

private:
    void load();
    void parseLine(const std::string& line);

    const std::string fileName;
    std::map<std::string, std::string> entries;
};

#endif
