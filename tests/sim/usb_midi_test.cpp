// The virtual controller's USB side: USB-MIDI event packets back into SysEx, whatever the reads.
#include <gmock/gmock.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb_gadget/descriptors.h"
#include "sim/usb_gadget/usb_midi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using usbgadget::UsbMidiReader;

Bytes Message(std::size_t length, std::uint8_t fill) {
    Bytes bytes(length, fill);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

TEST(UsbMidiReader, MessagesOfEveryLastPacketLengthComeBackWholeFromAnyReadSizes) {
    // 44, 24 and 15 bytes end in packets of 2, 3 and 3 bytes; 13 in one of 1.
    const std::vector<Bytes> messages = {Message(44, 0x11), Message(24, 0x22), Message(15, 0x33),
                                         Message(13, 0x44), Message(2, 0)};
    Bytes stream;
    for (const Bytes& message : messages) {
        Bytes packets = usbgadget::SysExPackets(message);
        stream.insert(stream.end(), packets.begin(), packets.end());
    }
    for (std::size_t readSize : {1u, 3u, 4u, 7u, 64u, 1000u}) {
        UsbMidiReader reader;
        std::vector<Bytes> done;
        std::size_t midi = 0;
        for (std::size_t at = 0; at < stream.size(); at += readSize) {
            const std::size_t n = std::min(readSize, stream.size() - at);
            midi += reader.Feed({stream.data() + at, n}, done);
        }
        EXPECT_EQ(done, messages) << readSize;
        EXPECT_EQ(midi, 44u + 24 + 15 + 13 + 2) << readSize;
        EXPECT_EQ(reader.Damaged(), 0u);
        EXPECT_FALSE(reader.InMessage());
    }
}

TEST(UsbMidiReader, BrokenAndForeignTrafficIsCountedNotDelivered) {
    struct Case {
        const char* what;
        Bytes packets;
        std::size_t delivered;
        std::size_t damaged;
        std::size_t skipped;
    };
    const Bytes good = usbgadget::SysExPackets(Message(6, 0x55));
    auto with = [&good](Bytes before) {
        before.insert(before.end(), good.begin(), good.end());
        return before;
    };
    const std::vector<Case> cases = {
        {"a message cut by a new one", with({0x04, 0xF0, 0x01, 0x02}), 1, 1, 0},
        {"a status byte inside a message", with({0x04, 0xF0, 0x01, 0x90}), 1, 1, 0},
        {"another cable", with({0x14, 0xF0, 0x01, 0x02}), 1, 0, 1},
        {"a note packet", with({0x09, 0x90, 0x40, 0x7F}), 1, 0, 1},
        {"data without a start", with({0x05, 0xF7, 0, 0}), 1, 0, 1},
        {"a real-time byte inside", {0x04, 0xF0, 0x01, 0x02, 0x0F, 0xFE, 0, 0, 0x06, 0x03, 0xF7, 0}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        UsbMidiReader reader;
        std::vector<Bytes> done;
        reader.Feed(c.packets, done);
        EXPECT_EQ(done.size(), c.delivered) << c.what;
        EXPECT_EQ(reader.Damaged(), c.damaged) << c.what;
        EXPECT_EQ(reader.Skipped(), c.skipped) << c.what;
    }
}

TEST(UsbMidiReader, AnEndlessMessageIsDroppedNotKept) {
    UsbMidiReader reader;
    std::vector<Bytes> done;
    const Bytes chunk = {0x04, 0x01, 0x02, 0x03};
    reader.Feed(Bytes{0x04, 0xF0, 0x01, 0x02}, done);
    for (std::size_t i = 0; i < UsbMidiReader::kMaxMessage / 3 + 10; ++i) {
        reader.Feed(chunk, done);
    }
    EXPECT_LE(reader.MessageBytes(), UsbMidiReader::kMaxMessage);
    reader.Feed(Bytes{0x05, 0xF7, 0, 0}, done);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(reader.Damaged(), 1u);
    reader.Feed(usbgadget::SysExPackets(Message(5, 0x66)), done);
    EXPECT_EQ(done.size(), 1u);  // and the next one arrives
}

// A raw MIDI port hands over the bytes without packets: the same messages come back, a real-time
// byte inside one leaves it whole, and a status byte inside one breaks it.
TEST(UsbMidiReader, PlainMidiBytesComeBackAsTheSameMessages) {
    const Bytes first = Message(44, 0x11);
    const Bytes second = Message(24, 0x22);
    Bytes stream = first;
    stream.insert(stream.begin() + 10, 0xF8);
    stream.insert(stream.end(), {0x90, 0x40, 0x7F});  // a note between messages: not a message
    stream.insert(stream.end(), {0xF0, 0x01, 0x90, 0x02, 0xF7});
    stream.insert(stream.end(), second.begin(), second.end());
    for (std::size_t readSize : {1u, 5u, 256u}) {
        UsbMidiReader reader;
        std::vector<Bytes> done;
        std::size_t midi = 0;
        for (std::size_t at = 0; at < stream.size(); at += readSize) {
            midi += reader.FeedMidi({stream.data() + at, std::min(readSize, stream.size() - at)}, done);
        }
        EXPECT_THAT(done, testing::ElementsAre(first, second)) << readSize;
        EXPECT_EQ(midi, stream.size());
        EXPECT_EQ(reader.Damaged(), 1u);
    }
}

// What the host reads: the configuration's lengths add up, the streaming header counts what follows
// it, the endpoint is the one named, and the product string is the controller's name.
TEST(UsbGadgetDescriptors, LengthsAddUpAndTheProductIsNamed) {
    const Bytes blob = usbgadget::DeviceDescriptors(2);
    ASSERT_GE(blob.size(), 4u + 9 + 18);
    const auto total = static_cast<std::size_t>(blob[6] | (blob[7] << 8));
    ASSERT_EQ(blob.size(), 4 + total + 18);
    EXPECT_EQ(blob[4 + total], 18);
    EXPECT_EQ(blob[4 + total + 1], 1);
    std::size_t at = 4;
    std::size_t streamingHeader = 0;
    std::size_t endpoint = 0;
    while (at < 4 + total) {
        ASSERT_GE(blob[at], 2);
        if (blob[at + 1] == 0x24 && blob[at + 2] == 1 && blob[at] == 7) {
            streamingHeader = at;
        }
        if (blob[at + 1] == 5) {
            endpoint = at;
        }
        at += blob[at];
    }
    EXPECT_EQ(at, 4 + total);
    ASSERT_NE(streamingHeader, 0u);
    EXPECT_EQ(static_cast<std::size_t>(blob[streamingHeader + 5] | (blob[streamingHeader + 6] << 8)),
              4 + total - streamingHeader);
    ASSERT_NE(endpoint, 0u);
    EXPECT_EQ(blob[endpoint + 2], 2);
    EXPECT_EQ(blob[endpoint + 4] | (blob[endpoint + 5] << 8), usbgadget::kPacketSize);

    const std::optional<Bytes> product = usbgadget::StringDescriptor(blob[4 + total + 15], 255);
    ASSERT_TRUE(product);
    std::string text;
    for (std::size_t i = 2; i < product->size(); i += 2) {
        text += static_cast<char>((*product)[i]);
    }
    EXPECT_EQ(text, "Quadrilux Pro");
    EXPECT_EQ(usbgadget::StringDescriptor(blob[4 + total + 15], 4)->size(), 4u);  // what the host asked
    EXPECT_FALSE(usbgadget::StringDescriptor(9, 255));
}

}  // namespace
