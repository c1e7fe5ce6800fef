#include "sim/wine_driver/stack.h"

#include <charconv>

#include "sim/model/scenario.h"

namespace wineqlx {
namespace {

constexpr std::uint64_t kSecond = model::kNanosPerSecond;

StackSettings Wms() {
    StackSettings s;
    s.doneInCall = true;
    s.timeoutNs = kSecond;
    s.removal = true;
    s.publishLate = true;
    s.pack = true;
    s.prefix = StackSettings::Prefix::Spaced;
    s.climb = true;
    s.shared = true;
    s.handleLookupsFail = true;
    return s;
}

std::optional<StackSettings> Profile(std::string_view name) {
    if (name == "classic") {
        StackSettings s;
        s.handback = true;
        return s;
    }
    if (name == "wms") {
        return Wms();
    }
    if (name == "wms-nov2026") {
        StackSettings s = Wms();
        s.timeoutNs = 4 * kSecond;
        s.shutAfter = 3;
        s.prefix = StackSettings::Prefix::Dash;
        s.climb = false;
        s.handleLookupsFail = false;
        return s;
    }
    return std::nullopt;
}

bool Fail(std::string* error, std::string_view item, std::string_view why) {
    if (error != nullptr) {
        *error = std::string(why) + ": \"" + std::string(item) + "\"";
    }
    return false;
}

// Seconds or milliseconds: "1s", "4000ms"; a bare number is milliseconds.
std::optional<std::uint64_t> ParseTime(std::string_view text) {
    std::uint64_t scale = model::kNanosPerMilli;
    if (text.ends_with("ms")) {
        text.remove_suffix(2);
    } else if (text.ends_with("s")) {
        text.remove_suffix(1);
        scale = kSecond;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Up to an hour: far beyond any stack's timeout, and no product overflows.
    constexpr std::uint64_t kHour = 3'600 * kSecond;
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > kHour / scale) {
        return std::nullopt;
    }
    return value * scale;
}

bool Apply(StackSettings& s, std::string_view item, std::string* error) {
    bool on = true;
    if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
        on = item.front() == '+';
        item.remove_prefix(1);
    }
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    // Named, so that clang-format 14 and 19 lay it out alike.
    using Member = bool StackSettings::*;
    struct Flag {
        std::string_view name;
        Member member;
    };
    static constexpr Flag kFlags[] = {
        {"done-in-call", &StackSettings::doneInCall},
        {"removal", &StackSettings::removal},
        {"handback", &StackSettings::handback},
        {"publish-late", &StackSettings::publishLate},
        {"pack", &StackSettings::pack},
        {"climb", &StackSettings::climb},
        {"shared", &StackSettings::shared},
        {"second-client", &StackSettings::secondClient},
        {"handle-lookups", &StackSettings::handleLookupsFail},
    };
    for (const Flag& flag : kFlags) {
        if (key == flag.name) {
            if (eq != std::string_view::npos) {
                return Fail(error, item, "takes no value");
            }
            s.*flag.member = on;
            return true;
        }
    }
    if (key == "timeout") {
        std::optional<std::uint64_t> t = on ? ParseTime(value) : std::optional<std::uint64_t>(0);
        if (!t || (on && *t == 0)) {
            return Fail(error, item, "needs a time, as in timeout=1s");
        }
        s.timeoutNs = *t;
        return true;
    }
    if (key == "shut") {
        int n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (on &&
            (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 100)) {
            return Fail(error, item, "needs a count of 1 to 100");
        }
        s.shutAfter = on ? n : 0;
        return true;
    }
    if (key == "prefix") {
        if (!on) {
            s.prefix = StackSettings::Prefix::None;
            return true;
        }
        if (value == "none") {
            s.prefix = StackSettings::Prefix::None;
        } else if (value == "dash") {
            s.prefix = StackSettings::Prefix::Dash;
        } else if (value == "spaced") {
            s.prefix = StackSettings::Prefix::Spaced;
        } else {
            return Fail(error, item, "needs none, dash or spaced");
        }
        return true;
    }
    return Fail(error, item, "unknown setting");
}

}  // namespace

std::optional<StackSettings> ParseStack(std::string_view text, std::string* error) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    std::optional<StackSettings> settings = Profile(name.empty() ? std::string_view("classic") : name);
    if (!settings) {
        Fail(error, name, "unknown profile");
        return std::nullopt;
    }
    std::string_view rest = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!rest.empty()) {
        const std::size_t next = rest.find(',');
        const std::string_view item = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        if (!item.empty() && !Apply(*settings, item, error)) {
            return std::nullopt;
        }
    }
    return settings;
}

std::string DescribeStack(const StackSettings& s) {
    std::string text;
    auto add = [&text](bool on, std::string_view what) {
        if (on) {
            text += text.empty() ? "" : ",";
            text += what;
        }
    };
    add(s.doneInCall, "done-in-call");
    add(s.timeoutNs != 0, "timeout=" + std::to_string(s.timeoutNs / model::kNanosPerMilli) + "ms");
    add(s.shutAfter != 0, "shut=" + std::to_string(s.shutAfter));
    add(s.removal, "removal");
    add(s.handback, "handback");
    add(s.publishLate, "publish-late");
    add(s.pack, "pack");
    add(s.prefix == StackSettings::Prefix::Dash, "prefix=dash");
    add(s.prefix == StackSettings::Prefix::Spaced, "prefix=spaced");
    add(s.climb, "climb");
    add(s.shared, "shared");
    add(s.secondClient, "second-client");
    add(s.handleLookupsFail, "handle-lookups");
    return text.empty() ? "none" : text;
}

std::uint64_t PublishDelayNs(std::uint64_t seed, unsigned arrival) {
    // splitmix64 of the seed and the arrival: the same pair, the same delay, on every machine.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (static_cast<std::uint64_t>(arrival) + 1);
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    z ^= z >> 31U;
    constexpr std::uint64_t kLeast = 500 * model::kNanosPerMilli;
    constexpr std::uint64_t kMost = 10 * kSecond;
    return kLeast + z % (kMost - kLeast + 1);
}

}  // namespace wineqlx
