// Why a raw MIDI port cannot be opened, as the ALSA port source tells the person: the holder of a
// busy port from a /proc tree of the test's own (the kernel's texts as Linux 6.1 writes them), and
// the words for a port or card this user may not open.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/alsa/port_access.h"

namespace {

namespace fs = std::filesystem;
using alsaports::RawPort;
using ::testing::ElementsAre;
using ::testing::Pair;

const RawPort kPort{1, 0, 0, "Quadrilux Pro", "Quadrilux Pro MIDI 1"};

// /proc/asound/card1/midi0 of a USB MIDI card with its output open by process 412.
const char kMidiOwned[] =
    "Quadrilux Pro\n\nQuadrilux Quadrilux Pro at usb-dummy_hcd.0-1, full speed\n\n"
    "Output 0\n  Tx bytes     : 0\n  Owner PID    : 412\n  Mode         : native\n"
    "  Buffer size  : 4096\n  Avail        : 4096\n";

const char kSeqClients[] =
    "Client info\n"
    "  cur  clients : 4\n"
    "  peak clients : 5\n"
    "  max  clients : 192\n"
    "\n"
    "Client   0 : \"System\" [Kernel]\n"
    "  Port   0 : \"Timer\" (Rwe-)\n"
    "    Connecting To: 15:0\n"
    "  Port   1 : \"Announce\" (R-e-)\n"
    "    Connecting To: 15:0\n"
    "Client  14 : \"Midi Through\" [Kernel]\n"
    "  Port   0 : \"Midi Through Port-0\" (RWe-)\n"
    "Client  24 : \"Quadrilux Pro\" [Kernel]\n"
    "  Port   0 : \"Quadrilux Pro MIDI 1\" (-We-)\n"
    "    Connected From: 128:0, 14:0[ex]\n"
    "Client 128 : \"Net Server\" [User]\n"
    "  Port   0 : \"Network\" (RWe-)\n"
    "    Connecting To: 24:0\n"
    "  Output pool :\n"
    "    Pool size          : 500\n";

TEST(AlsaAccessText, OwnerOfAnOutputSubdevice) {
    EXPECT_EQ(alsaports::RawMidiOutputOwner(kMidiOwned, 0), 412);
    EXPECT_EQ(alsaports::RawMidiOutputOwner(kMidiOwned, 1), std::nullopt);
    EXPECT_EQ(alsaports::RawMidiOutputOwner("Quadrilux Pro\n\nOutput 0\n  Tx bytes     : 12\n", 0),
              std::nullopt);
    // An input's owner is not the output's.
    EXPECT_EQ(alsaports::RawMidiOutputOwner("X\n\nOutput 0\n  Tx bytes : 0\nInput 0\n  Rx bytes : 0\n"
                                            "  Owner PID    : 77\n",
                                            0),
              std::nullopt);
}

TEST(AlsaAccessText, SequencerClientsAndTheirSenders) {
    const std::vector<alsaports::SeqClient> clients = alsaports::ParseSeqClients(kSeqClients);
    ASSERT_EQ(clients.size(), 4u);
    EXPECT_EQ(clients[2].client, 24);
    EXPECT_EQ(clients[2].name, "Quadrilux Pro");
    EXPECT_TRUE(clients[2].kernel);
    ASSERT_EQ(clients[2].ports.size(), 1u);
    EXPECT_THAT(clients[2].ports[0].connectedFrom, ElementsAre(Pair(128, 0), Pair(14, 0)));
    EXPECT_EQ(clients[3].name, "Net Server");
    EXPECT_FALSE(clients[3].kernel);
    // Newer kernels add the MIDI version to the kind.
    EXPECT_TRUE(alsaports::ParseSeqClients("Client  24 : \"Quadrilux Pro\" [Kernel Legacy]\n")[0].kernel);

    EXPECT_EQ(alsaports::SeqAddressOf(clients, kPort), std::make_pair(24, 0));
    EXPECT_EQ(alsaports::SeqAddressOf(clients, RawPort{2, 0, 0, "Quadrilux Pro", ""}), std::nullopt);
    // Past card 13 the client is found by the card's name.
    const std::vector<alsaports::SeqClient> late =
        alsaports::ParseSeqClients("Client 130 : \"Quadrilux Pro\" [Kernel]\n  Port  33 : \"x\" (-We-)\n");
    EXPECT_EQ(alsaports::SeqAddressOf(late, RawPort{20, 1, 1, "Quadrilux Pro", ""}), std::make_pair(130, 33));
}

TEST(AlsaAccessText, Cards) {
    const std::vector<alsaports::CardEntry> cards = alsaports::ParseCards(
        " 0 [Dummy          ]: Dummy - Dummy\n"
        "                      Dummy 1\n"
        " 1 [Pro            ]: USB-Audio - Quadrilux Pro\n"
        "                      Quadrilux Quadrilux Pro at usb-dummy_hcd.0-1, full speed\n");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1].card, 1);
    EXPECT_EQ(cards[1].name, "Quadrilux Pro");
    EXPECT_TRUE(alsaports::ParseCards("--- no soundcards ---\n").empty());
}

TEST(AlsaAccessText, PermissionWordsNameTheNodeAndTheRemedy) {
    EXPECT_EQ(
        alsaports::DescribeDeniedPort(kPort, -EACCES, "ann"),
        "port Quadrilux Pro MIDI 1 (hw:1,0,0) cannot be opened: /dev/snd/midiC1D0: Permission denied.\n"
        "This user may not use the sound devices: add it to the audio group (sudo usermod -aG audio ann, "
        "then log in again), or run quadrilux-update in a local session at this machine, which is given "
        "access to them (an SSH session is not).");
    EXPECT_THAT(alsaports::DescribeDeniedCard({1, "Quadrilux Pro", "/dev/snd/controlC1", -EACCES}, "ann"),
                ::testing::StartsWith(
                    "the Quadrilux Pro is plugged in (card 1), but /dev/snd/controlC1 cannot be opened: "
                    "Permission denied.\nThis user may not use the sound devices: add it to the audio "
                    "group (sudo usermod -aG audio ann,"));
}

// A /proc of the test's own: processes with their open files, the kernel's raw MIDI record and the
// sequencer's client list.
class AlsaHolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("qlx-proc-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "asound/card1");
        fs::create_directories(root / "asound/seq");
        files.proc = root.string();
        files.self = 99;
        files.seqClientPid = [](int client) { return client == 128 ? 345 : 0; };
    }
    void TearDown() override { fs::remove_all(root); }

    void Write(const fs::path& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    }
    // A process named `name` with `target` open as file descriptor `fd`, with those open flags.
    void Process(int pid, const std::string& name, int fd, const std::string& target,
                 const std::string& flags) {
        Write(std::to_string(pid) + "/comm", name + "\n");
        fs::create_directories(root / std::to_string(pid) / "fd");
        fs::create_symlink(target, root / std::to_string(pid) / "fd" / std::to_string(fd));
        Write(std::to_string(pid) + "/fdinfo/" + std::to_string(fd),
              "pos:\t0\nflags:\t" + flags + "\nmnt_id:\t5\n");
    }

    fs::path root;
    alsaports::SystemFiles files;
};

TEST_F(AlsaHolderTest, AProcessWithTheNodeOpenForWriting) {
    Process(412, "amidi", 3, "/dev/snd/midiC1D0", "02000001");        // O_WRONLY
    Process(500, "arecordmidi", 4, "/dev/snd/midiC1D0", "02000000");  // reads only: holds no output
    Process(501, "other", 3, "/dev/snd/midiC2D0", "02");
    Process(99, "quadrilux-updat", 5, "/dev/snd/midiC1D0", "02000001");  // this process
    Write("asound/card1/midi0", kMidiOwned);
    EXPECT_EQ(alsaports::DescribeBusyPort(kPort, files),
              "port Quadrilux Pro MIDI 1 (hw:1,0,0) is held by amidi (process 412), which has "
              "/dev/snd/midiC1D0 open.");
}

TEST_F(AlsaHolderTest, ASequencerSubscription) {
    Write("345/comm", "aseqnet\n");
    Write("asound/seq/clients", kSeqClients);
    // The kernel's record names whoever made the subscription (aconnect), gone since.
    Write("asound/card1/midi0", kMidiOwned);
    EXPECT_EQ(
        alsaports::DescribeBusyPort(kPort, files),
        "port Quadrilux Pro MIDI 1 (hw:1,0,0) is held by the ALSA sequencer: 128:0 \"Net Server\" (aseqnet, "
        "process 345) and 14:0 \"Midi Through\" are connected to it as 24:0 (aconnect -d 128:0 24:0 removes "
        "the connection).");
}

TEST_F(AlsaHolderTest, AnotherUsersProcessOrNobodyKnown) {
    // Its open files are not to be seen, but the kernel's record names it and it is there.
    Write("412/comm", "qtractor\n");
    Write("asound/card1/midi0", kMidiOwned);
    EXPECT_EQ(alsaports::DescribeBusyPort(kPort, files),
              "port Quadrilux Pro MIDI 1 (hw:1,0,0) is held by qtractor (process 412).");
    fs::remove_all(root / "412");
    EXPECT_EQ(alsaports::DescribeBusyPort(kPort, files),
              "port Quadrilux Pro MIDI 1 (hw:1,0,0) is held by another program.");
}

}  // namespace
