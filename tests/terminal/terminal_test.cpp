// quadrilux-update as a script uses it: options, answers, exit codes, standard output. Runs the
// built program on the virtual clock.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qlx_firmware.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::filesystem::path Program() {
    // The test runs from build/<preset>/tests; the program is built into build/<preset>.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "quadrilux-update";
}

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Outcome RunProgram(const std::string& args, const std::string& input = "") {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qlx-terminal-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "in") << input;  // written and closed by the end of this line
    std::string command = Program().string() + " " + args + " <" + (dir / "in").string() + " >" +
                          (dir / "out").string() + " 2>" + (dir / "err").string();
    int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = Slurp(dir / "out");
    outcome.err = Slurp(dir / "err");
    std::filesystem::remove_all(dir);
    return outcome;
}

// The program running on the real clock, its input a pipe kept open (so a box waits for an
// answer), its output in files read while it runs.
class Running {
public:
    explicit Running(const std::vector<std::string>& args) {
        dir_ = std::filesystem::temp_directory_path() /
               ("qlx-terminal-signal-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
        std::filesystem::create_directories(dir_);
        int input[2];
        if (pipe(input) != 0) {
            return;
        }
        const std::string program = Program().string();
        const std::string out = (dir_ / "out").string();
        const std::string err = (dir_ / "err").string();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            close(input[0]);
            close(input[1]);
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(outFd, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(input[0]);
        input_ = input[1];
    }
    ~Running() {
        if (pid_ > 0 && !exitCode_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) {
            close(input_);
        }
        std::filesystem::remove_all(dir_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    std::string Err() const { return Slurp(dir_ / "err"); }
    // Waits until standard error matches `pattern`, at most a minute (a busy machine is slow).
    bool WaitFor(const std::string& pattern) const {
        const std::regex expression(pattern);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::regex_search(Err(), expression)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void Signal(int signal) const { kill(pid_, signal); }
    // The exit code once it has ended, at most 30 s from now (then it is killed: -1).
    int Wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
                return *exitCode_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    static inline int count_ = 0;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> exitCode_;
};

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(Program())) {
            GTEST_SKIP() << Program() << " is not built";
        }
    }
};

TEST_F(TerminalTest, ScriptedAnswersRunAWholeUpdate) {
    Outcome run = RunProgram("--virtual-clock --answer=yes,ok");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Quadrilux Pro\n");
    EXPECT_THAT(run.err,
                HasSubstr("| This updater will update your Quadrilux Pro firmware to version 182.\n"));
    EXPECT_THAT(run.err, HasSubstr("[##############################] 100%  2756/2756 messages  done in 0:"));
    EXPECT_THAT(run.err, HasSubstr("(i) Quadrilux Pro Update"));
    EXPECT_THAT(run.err, HasSubstr("| Quadrilux Pro firmware update completed.\n"));
    EXPECT_THAT(run.err, HasSubstr("virtual Quadrilux Pro: update mode, 2 header(s)"));
}

TEST_F(TerminalTest, AnswersTypedAtTheKeyboardAndEndOfInput) {
    // A word that is not a button of the box is asked again. No controller ever comes, so the
    // connect prompt returns after OK, whatever the timing of the keyboard reader.
    Outcome run = RunProgram("--virtual-clock --no-device", "maybe\nok\nn\ncancel\n");
    EXPECT_EQ(run.exitCode, 255) << run.err;
    EXPECT_THAT(run.err, HasSubstr("> maybe\nPlease answer with one of the buttons.\n> ok\n"));
    EXPECT_THAT(run.err,
                HasSubstr("+-- [O]K  [C]ancel \n> n\nPlease answer with one of the buttons.\n> cancel\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("Do you want to proceed?")));

    Outcome closed = RunProgram("--virtual-clock --no-device", "");
    EXPECT_EQ(closed.exitCode, 255);
    EXPECT_THAT(closed.err, HasSubstr("(end of input: the box is closed)"));
}

TEST_F(TerminalTest, AFaultOfTheControllerEndsInTheErrorBoxAndTheTrace) {
    Outcome run = RunProgram("--virtual-clock --yes --scenario=never --trace=-");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_THAT(run.err, HasSubstr("(!) Quadrilux Pro Update"));
    EXPECT_THAT(run.err, HasSubstr("| reconnect the Quadrilux Pro and restart the updater.\n"));
    EXPECT_THAT(run.err, HasSubstr("TKUpdate:Device disconnected\n"));
}

TEST_F(TerminalTest, HelpAndMistakes) {
    Outcome help = RunProgram("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, HasSubstr("--answer=LIST"));
    EXPECT_THAT(help.out, HasSubstr("--scenario=LIST"));
    EXPECT_THAT(help.out, HasSubstr("--trace=FILE|-"));
    EXPECT_THAT(help.out, HasSubstr("--alsa"));
    Outcome version = RunProgram("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "quadrilux-update " QLX_FIRMWARE_VERSION "\n");
    EXPECT_EQ(version.err, "");
    for (const char* wrong : {"--answer=maybe", "--scenario=boot=soon", "--plug-in=x", "--frobnicate",
                              "--alsa --no-device", "--alsa --virtual-clock"}) {
        Outcome run = RunProgram(wrong);
        EXPECT_EQ(run.exitCode, 2) << wrong;
        EXPECT_THAT(run.err, HasSubstr("quadrilux-update: ")) << wrong;
    }
}

// The system's own MIDI: no Quadrilux Pro is plugged into a machine that runs the tests, so the
// connect prompt asks for one.
TEST_F(TerminalTest, AlsaWithoutAControllerAsksForIt) {
    Outcome run = RunProgram("--alsa --answer=cancel");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_THAT(run.err, HasSubstr("| Please connect your Quadrilux Pro, wait for the\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("virtual Quadrilux Pro")));
}

// Ctrl-C while the controller restarts into its update mode: the switch has gone, none of the
// image. The controller (boot=20s) is still away when the signal comes, whatever the machine's load.
TEST_F(TerminalTest, InterruptDuringTheRestartWaitTellsTheUpdateModeAndEnds255) {
    Running run({"--yes", "--scenario=boot=20s"});
    ASSERT_TRUE(run.WaitFor("switching the device to its update mode and waiting for it\\.\\.\\.\n"))
        << run.Err();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 255) << run.Err();
    const std::string err = run.Err();
    EXPECT_THAT(err, HasSubstr("\n  interrupted after "));
    EXPECT_THAT(
        err,
        HasSubstr("\nquadrilux-update: interrupted by SIGINT after the switch to its update mode, before "
                  "any of the firmware was sent: the Quadrilux Pro may be waiting in its update mode, "
                  "and running quadrilux-update again finishes the update.\n"));
    EXPECT_THAT(err, HasSubstr("quadrilux-update: exit code -1\n"));
    EXPECT_THAT(err, Not(HasSubstr("(!) Quadrilux Pro Update")));  // no result box: the process ended
}

// Ctrl-C during the stream (a slow link, so that it lasts): the bar's line ends "interrupted", short
// of 100%, and the line tells how much of the image was sent.
TEST_F(TerminalTest, InterruptDuringTheStreamTellsWhatWasSentAndEnds255) {
    Running run({"--yes", "--scenario=rate=3125"});
    ASSERT_TRUE(run.WaitFor("\\] [0-9]+%  [0-9]+/2756 messages\n")) << run.Err();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 255) << run.Err();
    const std::string err = run.Err();
    std::smatch taken;
    ASSERT_TRUE(std::regex_search(
        err, taken,
        std::regex("\n  \\[[#.]{30}\\] ([0-9]+)%  ([0-9]+)/2756 messages  interrupted after "
                   "[0-9]+:[0-9]{2}\n")))
        << err;
    EXPECT_LT(std::stoi(taken[1]), 100);
    EXPECT_THAT(err,
                HasSubstr("\nquadrilux-update: interrupted by SIGINT with " + taken[2].str() +
                          " of 2756 messages of the firmware sent: the Quadrilux Pro may be waiting in its "
                          "update mode, and running quadrilux-update again finishes the update.\n"));
    EXPECT_THAT(err, Not(HasSubstr("100%")));
}

// SIGTERM at the question and SIGHUP at the connect prompt: nothing was sent, 255.
TEST_F(TerminalTest, TermAndHangUpBeforeAnythingWasSent) {
    {
        Running run({"--virtual-clock"});
        ASSERT_TRUE(run.WaitFor("Do you want to proceed\\?\n\\+-- \\[Y\\]es  \\[N\\]o \n> ")) << run.Err();
        run.Signal(SIGTERM);
        EXPECT_EQ(run.Wait(), 255) << run.Err();
        EXPECT_THAT(run.Err(),
                    HasSubstr("> \nquadrilux-update: ended by SIGTERM: nothing was sent to the Quadrilux "
                              "Pro, its firmware is unchanged.\n"));
    }
    {
        Running run({"--no-device"});
        ASSERT_TRUE(run.WaitFor("Please connect your Quadrilux Pro")) << run.Err();
        run.Signal(SIGHUP);
        EXPECT_EQ(run.Wait(), 255) << run.Err();
        EXPECT_THAT(run.Err(),
                    HasSubstr("quadrilux-update: ended by SIGHUP (its terminal closed): nothing was sent"));
    }
}

// The bar ends "failed" on a failed run, and never at 100% for an image not sent whole: here the
// final message is never taken.
TEST_F(TerminalTest, AFailedRunEndsTheBarFailedShortOfTheWhole) {
    Outcome run = RunProgram("--virtual-clock --yes --scenario=stall=2757");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_THAT(run.err,
                HasSubstr("\n  [#############################.] 99%  2755/2756 messages  failed after 0:"));
    EXPECT_THAT(run.err, Not(HasSubstr("100%")));
    EXPECT_THAT(run.err, Not(HasSubstr("done in")));
    Outcome never = RunProgram("--virtual-clock --yes --scenario=never");
    EXPECT_THAT(
        never.err,
        HasSubstr("switching the device to its update mode and waiting for it...\n  failed after 5:05\n"));
}

}  // namespace
