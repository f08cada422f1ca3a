/*
 * Checks how a module's version record is packed into one 32-bit number, and exercises the
 * Win32-style module, path and version calls this rests on. probePath turns a probe's name into a
 * system path, the loader gives a handle, and readModuleVersion produces the number from it;
 * packModuleVersion is also called directly with hand-made inputs. Loaded modules are shared
 * across the process and counted by reference, so each test has to give back what it loads.
 * Otherwise the later checks that a module is gone would fail.
 */
#include "vaderadado/foundation/KxModuleVersion.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The system's form of a probe module's path: backslashes and the ".dll" name.
std::u16string probePath(const std::string& name) {
    return WinPathFromHost(std::string(KX_TEST_MODULES) + "/" + name + ".dll");
}

// Holds one reference to a probe module for a scope. A failed load leaves module null, which the
// destructor skips and the test has to check for itself.
struct Loaded {
    explicit Loaded(const std::string& name) : module(LoadLibraryW(probePath(name).c_str())) {}
    ~Loaded() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    HMODULE module;
};

} // namespace

TEST(KxModuleVersion, PackingVectorsThroughRealModules) {
    struct Case {
        const char* module;
        std::uint32_t packed;
    };
    const Case cases[] = {
        {"KxProbe_1_20_5_3", 0x01200563},             // product version, not the file version 9.9.9.9
        {"KxProbe_2_1_0_0", 0x02010000},              // revision 0: no letter
        {"KxProbe_3_5_12_26", 0x03050C00},            // 26 mod 26: no letter
        {"KxProbe_1_10_200_27", 0x0110C861},          // letter "a"
        {"KxProbe_1_2_300_513", 0x01022C61},          // build and revision keep their low byte
        {"KxProbeStrumlet_2_0_1_5", 0x02010562},      // letter-packed: PrivateBuild "Beta" gives 'b'
        {"KxProbeStrumlet_2_0_2_0", 0x02000200},      // newer than 2.0.1.255: normal packing
        {"KxProbeLowerStrumlet_2_0_1_5", 0x02000165}, // the product name is compared exactly
        {"KxProbeNoRecord", 0},
    };
    for (const Case& c : cases) {
        Loaded probe(c.module);
        // A failed load must stop the test here: the last row expects 0 from a module that does
        // load, and a null handle would give 0 as well.
        ASSERT_NE(probe.module, nullptr) << c.module;
        EXPECT_EQ(kxdrv::readModuleVersion(probe.module), c.packed) << c.module;
    }
}

// The first two arguments each hold two 16-bit parts: major and minor, then build and revision.
// Minor 0xAA is 170, whose tens part 17 shifted by four bits gives 0x110 and so reaches the
// major's byte. In the overlap case, revision 5 gives 0x0500, and combining it with 0x0101 gives
// 0x0501.
TEST(KxModuleVersion, PackingEdges) {
    // A minor of 160 or more spills its tens digit into the major's bits: 0.170 reads as 1.10.
    EXPECT_EQ(kxdrv::packModuleVersion(0x000000AA, 0, nullptr, nullptr), 0x01100000u);
    // A letter-packed value whose private build starts with a unit above 0xFF overlaps the revision.
    EXPECT_EQ(kxdrv::packModuleVersion(0x00020000, 0x00010005, u"Strumlet", u"\u0101"), 0x02010501u);
    // Revision 255 is still letter-packed. A null private build, like the empty one below, leaves
    // the letter byte zero.
    EXPECT_EQ(kxdrv::packModuleVersion(0x00020000, 0x000101FF, u"Strumlet", nullptr), 0x0201FF00u);
    EXPECT_EQ(kxdrv::packModuleVersion(0x00020000, 0x00010005, u"Strumlet", u""), 0x02010500u);
    // Without the exact product name the private build is ignored, and revision 5 supplies the
    // letter 'e' (0x65).
    EXPECT_EQ(kxdrv::packModuleVersion(0x00020000, 0x00010005, u"", u"B"), 0x02000165u);
}

TEST(KxModuleVersion, UnreadableModulesGiveZero) {
    // This handle belongs to no loaded module, so the reader has to answer 0 and not follow it as
    // an address.
    EXPECT_EQ(kxdrv::readModuleVersion(reinterpret_cast<HMODULE>(0x1234)), 0u);
    // The test program carries no record.
    EXPECT_EQ(kxdrv::readModuleVersion(nullptr), 0u);
    // Both expectations are unconditional, so the test passes only where the program runs as a
    // 64-bit process.
    EXPECT_TRUE(kxdrv::isWindows64Bit());
    EXPECT_TRUE(kxdrv::is64BitProcess());
}

TEST(WinModule, VersionBlockAnswersQueries) {
    const std::u16string path = probePath("KxProbeStrumlet_2_0_1_5");
    // Starts non-zero so that the later check proves the call writes 0 to it.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<unsigned char> block(size);
    // One byte too few must be refused. The error code is read straight afterwards, before another
    // call can replace it.
    EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    // The root query returns a pointer into block, so the vector has to stay alive and unresized
    // while value is in use. Here length counts bytes.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010005u);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);

    // The odd casing of the code page and of the name shows that query keys match without regard
    // to case. For text, length counts characters with the terminator: 8 for "Strumlet" plus 1.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\productname", &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Strumlet");
    EXPECT_EQ(length, 9u);
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\PrivateBuild", &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Beta \"quoted\" \\ 2");
    // Entries absent from the record make the query fail, even though the block itself is valid.
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
}

TEST(WinModule, FilesWithoutARecordHaveNoVersion) {
    const std::string text = std::string(KX_TEST_MODULES) + "/not-a-module.txt";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the size query reads them. The literal is split because 'E' is a hex digit and would join
    // the \x7f escape. The file has the right leading bytes but no body.
    std::ofstream(text) << "\x7f"
                           "ELF but nothing after it";
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(WinUtf8ToUtf16(text).c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSizeW(probePath("KxProbeNoRecord").c_str(), &handle), 0u);
    EXPECT_EQ(GetFileVersionInfoSizeW(probePath("Missing").c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinModule, LoadsSharedObjectsAndFindsExports) {
    const std::u16string path = probePath("KxProbe_2_1_0_0");
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    // The same handle comes back, but the reference count is now two, which is why two FreeLibrary
    // calls follow below.
    EXPECT_EQ(LoadLibraryExW(path.c_str(), nullptr, 0), module) << "a second load shares the module";
    // Loaded modules are found by file name without regard to case.
    EXPECT_EQ(GetModuleHandleW(u"kxprobe_2_1_0_0.DLL"), module);
    EXPECT_EQ(GetModuleHandleW(u"KxProbe_2_1_0_0"), module) << "\".dll\" is added to a bare name";

    using Answer = int (*)();
    auto answer = reinterpret_cast<Answer>(GetProcAddress(module, "KxProbeAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    char16_t name[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
    ASSERT_GT(length, 0u);
    // Callers ask for a ".dll" name, while the reported path is that of the ".so" file on the
    // host.
    EXPECT_EQ(WinPathToHost(name), std::string(KX_TEST_MODULES) + "/KxProbe_2_1_0_0.so");
    char16_t shortName[5];
    // On truncation the result is the buffer size, 5, and not the length needed. The buffer still
    // ends with a terminator, leaving 4 characters.
    EXPECT_EQ(GetModuleFileNameW(module, shortName, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(shortName).size(), 4u);

    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(u"KxProbe_2_1_0_0.dll"), module) << "one reference is still held";
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(u"KxProbe_2_1_0_0.dll"), nullptr);
    // The handle is stale after the second release, so a further release must fail with an error
    // and not touch freed state.
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_EQ(LoadLibraryW(probePath("Missing").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(WinModule, RegisteredInProcessModules) {
    // The entry must be a plain function, so its count is static and starts again in each run.
    static int calls;
    calls = 0;
    // The unary plus turns the lambda into a plain function pointer, which can be cast to void*
    // for the export table. This works because the lambda captures nothing.
    auto function = +[]() -> int { return ++calls; };
    HMODULE module = WinRegisterModule(u"FakeBackEnd64.dll", {{"Entry", reinterpret_cast<void*>(function)}});
    ASSERT_NE(module, nullptr);
    // A load by any path with that file name gets the registered module.
    HMODULE loaded = LoadLibraryW(u"C:\\Windows\\System32\\FAKEBACKEND64.dll");
    EXPECT_EQ(loaded, module);
    auto entry = reinterpret_cast<int (*)()>(GetProcAddress(loaded, "Entry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 1);
    EXPECT_EQ(GetProcAddress(loaded, "Other"), nullptr);
    // Releasing the loaded reference leaves the registration in place; the module goes away at
    // WinUnregisterModule. After that, neither a lookup nor a load finds the name.
    EXPECT_TRUE(FreeLibrary(loaded));
    EXPECT_EQ(GetModuleHandleW(u"fakebackend64.dll"), module);
    WinUnregisterModule(module);
    EXPECT_EQ(GetModuleHandleW(u"fakebackend64.dll"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\FakeBackEnd64.dll"), nullptr);
}
