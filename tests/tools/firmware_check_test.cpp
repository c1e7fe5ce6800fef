// The firmware image check as the build runs it: tools/firmware_check on image files, and a
// configuration of the project with a damaged image, which must stop before anything is generated.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/firmware_format.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    int exitCode = -1;
    std::string out;
};

class FirmwareCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qlx-firmware-check-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Write(const std::string& name, const Bytes& bytes) const {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    Outcome Run(const std::string& command) const {
        const fs::path out = dir / "out";
        const int status = std::system((command + " >" + out.string() + " 2>&1").c_str());
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }

    fs::path dir;
};

TEST_F(FirmwareCheckTest, NamesTheMessageItsOffsetAndTheRule) {
    const Bytes shipped = firmware::Generate();
    Bytes block45 = shipped;  // message 3, at byte 15 + 2 * 44, gets one payload byte more
    block45.insert(block45.begin() + 103 + 6, std::uint8_t{0x11});
    Bytes noEnd = shipped;
    noEnd.pop_back();
    Bytes headerSecond(shipped.begin() + 15, shipped.begin() + 59);  // the first block, then the header
    headerSecond.insert(headerSecond.end(), shipped.begin(), shipped.begin() + 15);
    headerSecond.insert(headerSecond.end(), shipped.begin() + 59, shipped.end());

    const struct {
        const char* file;
        Bytes bytes;
        const char* line;
    } cases[] = {
        {"long.syx", block45, "message 3 at byte 103: 45 bytes long, more than 44"},
        {"cut.syx", noEnd, "message 2757 at byte 121279: does not end with 0xF7"},
        {"header.syx", headerSecond,
         "message 0 at byte 0: the image does not start with the header (0xF0, type 0x71 at byte 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path image = Write(c.file, c.bytes);
        const Outcome outcome = Run(std::string(QLX_FIRMWARE_CHECK) + " " + image.string());
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, image.string() + ": " + c.line + "\n");
    }
}

TEST_F(FirmwareCheckTest, TellsTheVersionOfAGoodImage) {
    const fs::path shipped = Write("shipped.syx", firmware::Generate());
    Outcome outcome = Run(std::string(QLX_FIRMWARE_CHECK) + " " + shipped.string());
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, shipped.string() + ": version 182, 2758 messages, 121303 bytes\n");

    const fs::path other = Write("a1.syx", firmware::Generate({0, 0, 0, 0, 10, 1}));
    outcome = Run(std::string(QLX_FIRMWARE_CHECK) + " " + other.string());
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, other.string() + ": version A1, 2758 messages, 121303 bytes\n");

    outcome = Run(std::string(QLX_FIRMWARE_CHECK) + " " + (dir / "missing.syx").string());
    EXPECT_EQ(outcome.exitCode, 2);
}

// The whole project configured with a damaged image: the check's line, a failed configuration and
// no build files, so nothing can be built from it.
TEST_F(FirmwareCheckTest, ConfigurationStopsAtADamagedImage) {
    Bytes image = firmware::Generate();
    image.push_back(0x00);
    const fs::path bad = Write("trailing.syx", image);
    const fs::path build = dir / "build";
    const Outcome outcome =
        Run("cmake -S " + std::string(QLX_SOURCE_DIR) + " -B " + build.string() +
            " -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DQLX_FIRMWARE=" + bad.string());
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_NE(
        outcome.out.find(bad.string() + ": message 2758 at byte 121303: bytes after the last message\n"),
        std::string::npos)
        << outcome.out;
    EXPECT_FALSE(fs::exists(build / "build.ninja"));
}

}  // namespace
