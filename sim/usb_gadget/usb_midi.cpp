/*
 * Turns USB-MIDI event packets, or raw MIDI bytes, into complete SysEx messages, and cuts a SysEx
 * into such packets. Feed and FeedMidi both pass each MIDI byte to Byte. Byte keeps the message in
 * progress (message_, inMessage_, overflow_) from call to call, so one reader must see one stream
 * in order. skipped_ counts what is dropped and damaged_ counts broken messages.
 */
#include "sim/usb_gadget/usb_midi.h"

namespace usbgadget {
namespace {

// Code index numbers of the packets a SysEx travels in.
constexpr std::uint8_t kSysExContinues = 0x4;
constexpr std::uint8_t kSysExEnds1 = 0x5;  // also a one-byte system common message
constexpr std::uint8_t kSysExEnds2 = 0x6;
constexpr std::uint8_t kSysExEnds3 = 0x7;
constexpr std::uint8_t kSingleByte = 0xF;

}  // namespace

std::size_t UsbMidiReader::Feed(std::span<const std::uint8_t> bytes,
                                std::vector<std::vector<std::uint8_t>>& done) {
    std::size_t midi = 0;
    std::size_t at = 0;
    // A packet split over two reads is finished from the front of these bytes before any new
    // packet is read.
    if (partialLength_ > 0) {
        while (partialLength_ < partial_.size() && at < bytes.size()) {
            partial_[partialLength_++] = bytes[at++];
        }
        if (partialLength_ < partial_.size()) {
            // Still short of a packet: the bytes wait in partial_ and none count as MIDI yet.
            return midi;
        }
        Packet(partial_.data(), done, midi);
        partialLength_ = 0;
    }
    // Whole packets are read four bytes at a time. For example, 10 new bytes give packets at 0 and
    // 4, and bytes 8 and 9 wait in partial_.
    for (; at + 4 <= bytes.size(); at += 4) {
        Packet(&bytes[at], done, midi);
    }
    while (at < bytes.size()) {
        partial_[partialLength_++] = bytes[at++];
    }
    return midi;
}

std::size_t UsbMidiReader::FeedMidi(std::span<const std::uint8_t> bytes,
                                    std::vector<std::vector<std::uint8_t>>& done) {
    for (std::uint8_t byte : bytes) {
        // A real-time byte may come between the bytes of a message and leaves it whole.
        if (byte < 0xF8) {
            Byte(byte, done);
        }
    }
    // Every byte counts as received, real-time bytes too.
    return bytes.size();
}

void UsbMidiReader::Packet(const std::uint8_t* packet, std::vector<std::vector<std::uint8_t>>& done,
                           std::size_t& midi) {
    const std::uint8_t cable = packet[0] >> 4;
    const std::uint8_t cin = packet[0] & 0x0F;
    std::size_t count = 0;
    switch (cin) {
        case kSysExContinues:
        case kSysExEnds3:
            count = 3;
            break;
        case kSysExEnds2:
            count = 2;
            break;
        case kSysExEnds1:
        case kSingleByte:
            count = 1;
            break;
        default:
            count = 0;
            break;
    }
    // A packet on any cable but 0, or with a code index that carries no SysEx byte, is dropped
    // whole.
    if (cable != 0 || count == 0) {
        ++skipped_;
        return;
    }
    // A real-time byte may come between the bytes of a message and leaves it whole.
    if (cin == kSingleByte && packet[1] >= 0xF8) {
        ++midi;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Byte(packet[1 + i], done);
    }
    midi += count;
}

void UsbMidiReader::Byte(std::uint8_t byte, std::vector<std::vector<std::uint8_t>>& done) {
    if (byte == 0xF0) {
        // A new start byte in the middle of a message drops the old one as damaged.
        if (inMessage_) {
            ++damaged_;
        }
        message_.assign(1, byte);
        inMessage_ = true;
        overflow_ = false;
        return;
    }
    if (!inMessage_) {
        ++skipped_;
        return;
    }
    if (byte >= 0x80 && byte != 0xF7) {
        ++damaged_;  // another status byte ends the message unfinished
        message_.clear();
        inMessage_ = false;
        return;
    }
    // Past kMaxMessage the bytes are dropped, but reading goes on to F7 so that the message is
    // counted as damaged and not delivered.
    if (message_.size() >= kMaxMessage) {
        overflow_ = true;
    } else {
        message_.push_back(byte);
    }
    if (byte == 0xF7) {
        if (overflow_) {
            ++damaged_;
        } else {
            done.push_back(std::move(message_));
        }
        message_.clear();
        inMessage_ = false;
    }
}

std::vector<std::uint8_t> SysExPackets(std::span<const std::uint8_t> message) {
    std::vector<std::uint8_t> packets;
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t left = message.size() - at;
        // For example, a 7-byte message gives code indexes 0x4, 0x4 and then 0x5 with its one byte
        // and two zero pads, 12 bytes in all, all on cable 0.
        const std::size_t n = left > 3 ? 3 : left;
        const bool last = n == left;
        std::uint8_t cin = kSysExContinues;
        if (last) {
            cin = n == 1 ? kSysExEnds1 : n == 2 ? kSysExEnds2 : kSysExEnds3;
        }
        packets.push_back(cin);
        for (std::size_t i = 0; i < 3; ++i) {
            packets.push_back(i < n ? message[at + i] : 0);
        }
        at += n;
    }
    return packets;
}

}  // namespace usbgadget
