// A temporary directory of a test: made fresh (mkdtemp) under the system's
// temporary directory, removed with all it holds when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::test {

class TempDir {
public:
    // A directory named prefix and six random characters, under parent.
    explicit TempDir(const std::string& prefix = "tavrix-",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        const std::string pattern = (parent / (prefix + "XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = name.data();
    }
    ~TempDir() {
        if (keep_)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of name inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Leaves the directory and what it holds in place when the object goes.
    void keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

}  // namespace tavrix::test
