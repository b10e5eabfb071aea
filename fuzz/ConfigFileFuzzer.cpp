// Treats each input as a fulmeno.ini: loads it, reads every key in all three
// typed forms, changes a few keys, saves, and loads the saved file again.
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "ConfigFile.h"

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// Integer conversion written independently of ConfigFile, on top of strtol:
// base 10, the C white space, an optional sign, trailing text ignored, and
// only values that fit 32 bits.
std::optional<int> expectedInt(const std::string& text) {
    const char* const start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return std::nullopt;
    return static_cast<int>(number);
}

std::optional<bool> expectedBool(const std::string& text) {
    const std::optional<int> number = expectedInt(text);
    if (!number || (*number != 0 && *number != 1))
        return std::nullopt;
    return *number == 1;
}

// strtol sees the text up to its first NUL byte; a NUL is never a digit or
// white space, so the conversion rules stop there as well.
std::string upToNul(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

void checkTypedGets(const ConfigFile& config) {
    for (const auto& [key, value] : config.getEntries()) {
        std::string text = "untouched";
        check(config.get(key, text) && text == value, "the text form returns the stored value");

        for (const int before : {INT_MIN, 4242}) {
            int number = before;
            check(config.get(key, number), "a present key is reported present (int)");
            const std::optional<int> expected = expectedInt(upToNul(value));
            check(number == expected.value_or(before), "int conversion follows the rules");
        }
        for (const bool before : {false, true}) {
            bool flag = before;
            check(config.get(key, flag), "a present key is reported present (bool)");
            const std::optional<bool> expected = expectedBool(upToNul(value));
            check(flag == expected.value_or(before), "bool conversion follows the rules");
        }
    }
    int untouched = 77;
    check(!config.get("\n", untouched) && untouched == 77, "an absent key leaves the variable alone");
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Three files are written and read per input; on a disk the file system's
// flushes of rewritten files took most of the time, so they live in memory
// where the system has a memory file system.
std::string temporaryRoot() {
    struct stat info {};
    if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    const char* const tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// Removed at exit: files in memory hold memory until they are gone.
class WorkFolder {
public:
    WorkFolder() : folder(temporaryRoot() + "/fulmeno-fuzz-XXXXXX") {
        if (!mkdtemp(folder.data()))
            throw std::runtime_error("cannot make a temporary folder");
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& path() const { return folder; }

private:
    std::string folder;
};

const std::string& workFolder() {
    static const WorkFolder folder;
    return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = workFolder() + "/fulmeno.ini";
    const std::string saved = workFolder() + "/saved.ini";
    const std::string savedAgain = workFolder() + "/saved-again.ini";
    std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

    ConfigFile config(input);
    checkTypedGets(config);

    // What the program itself writes: its keys with numbers.
    config.set("xRes", "1024");
    config.set("nr_of_thunders", "-3");
    if (!config.getEntries().empty())
        config.set(config.getEntries().begin()->first, "7");
    checkTypedGets(config);

    config.save(saved);
    const ConfigFile reloaded(saved);
    check(reloaded.getEntries() == config.getEntries(), "a saved file loads back as the entries saved");
    reloaded.save(savedAgain);
    check(readAll(saved) == readAll(savedAgain), "the written form is a fixpoint");
    return 0;
}
