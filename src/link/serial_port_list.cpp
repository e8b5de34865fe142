// The serial ports of the machine, from /dev.
#include "link/io_layer.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "foundations/numbers.h"

namespace tvx_tools {

const char* comPortPrefix() {
    return "COM";
}

// Ports come in two groups: first the numbered devices by family and number, then the links under
// by-id in text order. One device can therefore show up twice, under its short name and under its
// link.
std::vector<std::string> listSerialPorts() {
    namespace fs = std::filesystem;
    // Entries of a directory; nothing when it is missing or unreadable.
    const auto entries = [](const char* dir) {
        std::vector<fs::path> out;
        std::error_code ec;
        // The error_code forms report trouble in ec instead of throwing, so a directory that fails
        // midway still yields the entries gathered before it.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path());
        return out;
    };
    struct Numbered {
        int family;
        uint64_t number;
        std::string path;
    };
    static const char* const families[] = {"ttyS", "ttyUSB", "ttyACM"};
    std::vector<Numbered> numbered;
    for (const auto& path : entries("/dev")) {
        const std::string name = path.filename().string();
        for (int f = 0; f < 3; ++f) {
            const std::string_view prefix = families[f];
            // At least one character must follow the prefix: "ttyS" alone is dropped, "ttyS0" goes
            // on.
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string digits = name.substr(prefix.size());
            // Keeps "ttyUSB12" with the digits "12", but drops "ttySAC0", whose rest "AC0" is no
            // number.
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            if (const auto number = tavrix::parseUnsigned(digits, 10, std::numeric_limits<uint64_t>::max()))
                numbered.push_back({f, *number, path.string()});
        }
    }
    // Compares the numbers as values, so ttyS2 comes before ttyS10; sorting the text would turn
    // them round.
    std::sort(numbered.begin(), numbered.end(), [](const Numbered& a, const Numbered& b) {
        return a.family != b.family ? a.family < b.family : a.number < b.number;
    });
    std::vector<std::string> ports;
    for (auto& n : numbered)
        ports.push_back(std::move(n.path));

    std::vector<std::string> byId;
    for (const auto& path : entries("/dev/serial/by-id")) {
        std::error_code ec;
        if (fs::exists(path, ec))
            byId.push_back(path.string());  // no dangling links
    }
    std::sort(byId.begin(), byId.end());
    ports.insert(ports.end(), byId.begin(), byId.end());
    return ports;
}

}  // namespace tvx_tools
