// The interface library as the device library sees it, bound to the installed stand-in: the
// contract the center and the device objects rely on, as a table of calls and results.

#include "devlib/vaderadado/KxVaderadadoLibrary.h"
#include "platform/win32/WinModule.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Lib = KxVaderadadoLibrary;

// Passed so that the callback argument is a real function: in the step that uses it, the null pipe
// is left as the argument to refuse.
void noCallback(void*, const std::uint8_t*) {}

class VaderadadoContract : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
        const std::string folder = m_folder.host("ProgramData/Tarsel/Vaderadado");
        std::filesystem::create_directories(folder);
        // The file is copied as Vaderadado.so but loaded as Vaderadado.dll below; the assertion on
        // the module handle fails if the loader does not bring the two names together.
        std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, folder + "/Vaderadado.so");
        m_module = LoadLibraryA((folder + "/Vaderadado.dll").c_str());
        ASSERT_NE(m_module, nullptr);
        ASSERT_TRUE(Lib::bind(m_module));
    }
    // Runs after a failed step too. Since init is counted, cleanup is repeated until it reports
    // failure, which drops whatever references the steps left; the table's last row pins the
    // failure that ends this loop.
    void TearDown() override {
        while (!Lib::failed(Lib::cleanup())) {
        }
        SimMachine::instance().detachAll();
        unsetenv("KX_MACHINE_ROOT");
    }

    KxTestFolder m_folder;
    HMODULE m_module = nullptr;
};

// The steps run in table order and build on each other through the captured locals: a pipe opened
// in one row is compared, used and closed in later ones, so rows cannot be moved freely.
TEST_F(VaderadadoContract, CallsAndResults) {
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    // Room for exactly two descriptors, matching the 2 * 532 = 1064 bytes the table asks for. The
    // short-buffer row offers 1063 and checks only the top bit, so it expects a failure without
    // fixing its code.
    std::vector<std::uint8_t> buffer(2 * Lib::kDescriptorSize);
    Lib::Pipe a = nullptr;
    Lib::Pipe b = nullptr;
    struct Step {
        const char* what;
        std::function<Lib::Result()> call;
        Lib::Result expected;
    } steps[] = {
        {"cleanup before init", [] { return Lib::cleanup(); }, 0x80000009},
        {"init", [] { return Lib::init(); }, 0},
        {"init again is counted", [] { return Lib::init(); }, 1},
        {"count of none", [&] { return Lib::getDescriptorCount(&count, &size); }, 0},
        {"descriptors of none", [&] { return Lib::getDescriptors(buffer.data(), 532); }, 4},
        {"connect callback without a pipe",
         [] { return Lib::registerCallback(nullptr, noCallback, nullptr, Lib::kCallbackConnect, 0); },
         0x80000002},
        {"attach two",
         [] {
             // Answers 0 when both units attached. A1 goes first, and the checks after the loop
             // rely on descriptor order matching the machine's device order.
             return SimMachine::instance().attach(
                        {SimMachine::Kind::FloorUnit, 0x4241, "A1", "", "1.0.0.0"}) &&
                            SimMachine::instance().attach(
                                {SimMachine::Kind::FloorUnit, 0x4242, "B2", "", "1.0.0.0"})
                        ? 0u
                        : 1u;
         },
         0},
        {"count of two", [&] { return Lib::getDescriptorCount(&count, &size); }, 0},
        {"short buffer", [&] { return Lib::getDescriptors(buffer.data(), 2 * 532 - 1) >> 31; }, 1},
        {"descriptors", [&] { return Lib::getDescriptors(buffer.data(), 2 * 532); }, 0},
        {"open", [&] { return Lib::openPipe(0, &a); }, 0},
        {"open shared", [&] { return Lib::openPipe(0, &b); }, 1},
        {"the same handle", [&] { return a == b ? 0u : 1u; }, 0},
        {"bulk MTU",
         [&] {
             // The request states its own length at offset 0 and the message code at offset 4; the
             // MTU is read at offset 12 of a 16-byte reply. A library error is passed through
             // unchanged so that the failure output shows its code.
             std::uint8_t request[12] = {};
             Lib::writeU32(request, 0, 12);
             Lib::writeU32(request, 4, Lib::kMessageBulkMtu);
             std::uint8_t reply[16] = {};
             std::uint32_t returned = 0;
             const Lib::Result r = Lib::message(a, request, reply, sizeof reply, &returned);
             return r != 0 ? r : returned == 16 && Lib::readU32(reply, 12) > 0 ? 0u : 1u;
         },
         0},
        {"close one reference", [&] { return Lib::closePipe(a); }, 0},
        {"close the last", [&] { return Lib::closePipe(b); }, 0},
        {"close once more", [&] { return Lib::closePipe(b); }, 0x80000002},
        {"cleanup", [] { return Lib::cleanup(); }, 0},
        {"last cleanup", [] { return Lib::cleanup(); }, 0},
        {"cleanup after the last", [] { return Lib::cleanup(); }, 0x80000009},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.call(), step.expected) << step.what;
    }
    // These hold what the "count of two" step wrote, since no later step touches them.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(size, 532u);
    const std::vector<SimMachine::Device> devices = SimMachine::instance().devices();
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint8_t* d = buffer.data() + i * Lib::kDescriptorSize;
        EXPECT_EQ(Lib::readU32(d, 0), 532u);
        EXPECT_EQ(Lib::readU32(d, Lib::kDescriptorIndex), i);
        EXPECT_EQ(Lib::readU32(d, Lib::kDescriptorVendorId), 0x3A9Du);
        EXPECT_EQ(Lib::readU32(d, Lib::kDescriptorProductId), devices[i].deviceSpec.productId);
        EXPECT_EQ(Lib::readU32(d, Lib::kDescriptorDevNode), devices[i].usbNode);
        // The path is read up to its first zero byte and compared with the machine's path rebuilt
        // one char per element.
        const std::string path(reinterpret_cast<const char*>(d + Lib::kDescriptorDevicePath));
        EXPECT_EQ(path, std::string(devices[i].interfacePath.begin(), devices[i].interfacePath.end()));
    }
    EXPECT_FALSE(Lib::samePath(buffer.data(), buffer.data() + Lib::kDescriptorSize));
    EXPECT_TRUE(Lib::samePath(buffer.data(), buffer.data()));
}

// One export out of the set is not enough, and neither is a null module. The unary plus turns the
// lambda into a plain function pointer, which the cast to void* needs.
TEST(VaderadadoBinding, AModuleWithoutEveryExportIsNotBound) {
    HMODULE partial =
        WinRegisterModule(u"KxPartialLibrary.dll",
                          {{"VaderadadoInit", reinterpret_cast<void*>(+[] { return Lib::Result(0); })}});
    EXPECT_FALSE(Lib::bind(partial));
    EXPECT_FALSE(Lib::bind(nullptr));
    WinUnregisterModule(partial);
}

} // namespace
