// The dynamic symbols of libtavrix.so: every member of classic_interface has
// its C function, every C function is one of the list made from the catalogue
// tables, and nothing else leaves the library.

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/catalogue_sizes.h"
#include "tavrix/classic_interface.h"

namespace {

struct Symbol {
    std::string name;  // as in the table (mangled for C++)
    std::string type;  // nm's type letter
    std::string demangled;
};

std::string demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

std::vector<Symbol> exportedSymbols() {
    const std::string command =
        std::string("nm -D --defined-only --format=posix '") + TAVRIX_BINARY_DIR + "/libtavrix.so'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<Symbol> symbols;
    if (!pipe)
        return symbols;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        char name[8192], type[8];
        if (std::sscanf(line, "%8191s %7s", name, type) == 2) {
            std::string plain(name);
            if (const auto at = plain.find('@'); at != std::string::npos)
                plain.resize(at);  // version suffix
            symbols.push_back({plain, type, demangle(plain)});
        }
    }
    return symbols;
}

// The C functions the catalogue tables call for.
std::set<std::string> expectedCFunctions() {
    std::set<std::string> names = {
        "c_classic_init",      "c_classic_deinit",    "setLogCallback",         "setPropertyChangedCallback",
        "MethodSupported",     "PropertySupported",   "SetFieldMaxValue",       "SetFieldMinValue",
        "Get_AutoOFDExchange", "Set_AutoOFDExchange", "Get_DriverMajorVersion", "Get_DriverMinorVersion",
        "Get_DriverRelease",   "Get_DriverBuild"};
#define TAVRIX_METHOD(Name, Operation, State, CInterface) TAVRIX_IF_C_##CInterface(names.insert(#Name);)
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) \
    TAVRIX_HAS_GETTER_##Access(names.insert("Get_" #Name);)           \
        TAVRIX_HAS_SETTER_##Access(names.insert("Set_" #Name);)
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
    // The hex form of the TLV document is reached from C through its bytes.
    names.erase("Get_TLVDataHex");
    names.erase("Set_TLVDataHex");
    return names;
}

// Members that have no C function of their own name.
const std::set<std::string> kMembersWithoutCFunction = {"classic_interface",
                                                        "~classic_interface",
                                                        "impl",
                                                        "setLogCallback_v2",
                                                        "setPropertyTouchedCallback",
                                                        "FNAcceptMakringCode",
                                                        "FNCheckItemBarcode2",
                                                        "Get_TLVDataHex",
                                                        "Set_TLVDataHex"};

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "tavrix::classic_interface::Get_ECRMode() const" -> "Get_ECRMode"
std::string memberName(const std::string& demangled) {
    const std::string prefix = "tavrix::classic_interface::";
    std::string rest = demangled.substr(prefix.size());
    return rest.substr(0, std::min(rest.find('('), rest.find('[')));  // before "[abi:cxx11]"
}

TEST(CExports, EveryCFunctionOfTheTablesIsExportedAndNoOther) {
    const auto symbols = exportedSymbols();
    ASSERT_FALSE(symbols.empty()) << "nm gave nothing for libtavrix.so";
    const auto expected = expectedCFunctions();
    std::set<std::string> exportedC;
    for (const auto& s : symbols) {
        if (startsWith(s.name, "_Z"))
            continue;
        EXPECT_EQ(s.type, "T") << s.name;
        exportedC.insert(s.name);
    }
    for (const auto& name : expected)
        EXPECT_TRUE(exportedC.count(name)) << "missing C function " << name;
    for (const auto& name : exportedC) {
        // The declarative document interface brings C functions of its own.
        if (startsWith(name, "dapi_fr_"))
            continue;
        EXPECT_TRUE(expected.count(name)) << "unexpected C symbol " << name;
    }
    // Lifecycle and callbacks (4); the methods of the table with a C function
    // and the four of their own shape; a getter for every readable property,
    // AutoOFDExchange and the four driver version numbers; a setter for every
    // writable property and AutoOFDExchange; the hex TLV twin has neither.
    namespace catalogue = tavrix::test::catalogue;
    const std::size_t methods = catalogue::kMethodsWithCFunction + 4;
    const std::size_t getters = catalogue::kWritableProperties + catalogue::kReadOnlyProperties + 1 + 4 - 1;
    const std::size_t setters = catalogue::kWritableProperties + 1 - 1;
    EXPECT_EQ(expected.size(), 4 + methods + getters + setters);
}

TEST(CExports, EveryMemberHasItsCFunction) {
    const auto symbols = exportedSymbols();
    std::set<std::string> exportedC, members;
    for (const auto& s : symbols) {
        if (!startsWith(s.name, "_Z"))
            exportedC.insert(s.name);
        else if (startsWith(s.demangled, "tavrix::classic_interface::"))
            members.insert(memberName(s.demangled));
    }
    ASSERT_GT(members.size(), 1000u);
    for (const auto& member : members) {
        if (kMembersWithoutCFunction.count(member))
            continue;
        EXPECT_TRUE(exportedC.count(member)) << "member without a C function: " << member;
    }
    for (const auto& name : exportedC) {
        if (name == "c_classic_init" || name == "c_classic_deinit" || startsWith(name, "dapi_fr_"))
            continue;
        EXPECT_TRUE(members.count(name)) << "C function without a member: " << name;
    }
}

TEST(CExports, NoInternalSymbolLeaks) {
    for (const auto& s : exportedSymbols()) {
        if (!startsWith(s.name, "_Z"))
            continue;
        const std::string& d = s.demangled;
        const bool publicSymbol = startsWith(d, "tavrix::classic_interface::") ||
                                  startsWith(d, "tavrix::operator<<(") ||
                                  startsWith(d, "json_rpc::call_json_rpc(");
        EXPECT_TRUE(publicSymbol) << "leaked symbol: " << d;
    }
}

}  // namespace
