#include "platform/host/alsa/port_access.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace alsaports {
namespace {

namespace fs = std::filesystem;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A decimal number at the start of `text` (after blanks); the text after it in *rest.
std::optional<int> NumberAt(std::string_view text, std::string_view* rest = nullptr) {
    text = Trim(text);
    int value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && digits < 9 &&
           std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
        value = value * 10 + (text[digits] - '0');
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (rest != nullptr) {
        *rest = text.substr(digits);
    }
    return value;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string ErrorText(int error) {
    switch (-error) {
        case EACCES:
            return "Permission denied";
        case EPERM:
            return "Operation not permitted";
        case EBUSY:
            return "Device or resource busy";
        default:
            return "error " + std::to_string(-error);
    }
}

// The short name the kernel keeps for a process (its comm), or "" when it has gone.
std::string ProcessName(const SystemFiles& files, int pid) {
    return std::string(Trim(Slurp(fs::path(files.proc) / std::to_string(pid) / "comm")));
}

struct ProcessHolder {
    int pid = 0;
    std::string name;
};

// Every process (this one left out) with the node open for writing, as far as this user may see
// their open files.
std::vector<ProcessHolder> WritersOf(const SystemFiles& files, const std::string& node) {
    std::vector<ProcessHolder> holders;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator(files.proc, error)) {
        const std::string pidText = process.path().filename().string();
        std::string_view rest;
        const std::optional<int> pid = NumberAt(pidText, &rest);
        if (!pid || !rest.empty() || *pid == files.self) {
            continue;
        }
        std::error_code fdError;
        for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd.path(), linkError);
            if (linkError || target.string() != node) {
                continue;
            }
            // The open flags are octal; a writer has O_WRONLY or O_RDWR among them.
            const std::string info = Slurp(process.path() / "fdinfo" / fd.path().filename());
            unsigned flags = 0;
            for (std::string_view line : Lines(info)) {
                if (StartsWith(line, "flags:")) {
                    flags = static_cast<unsigned>(
                        std::strtoul(std::string(Trim(line.substr(6))).c_str(), nullptr, 8));
                }
            }
            if ((flags & O_ACCMODE) != O_RDONLY) {
                holders.push_back({*pid, ProcessName(files, *pid)});
                break;
            }
        }
    }
    std::sort(holders.begin(), holders.end(),
              [](const ProcessHolder& a, const ProcessHolder& b) { return a.pid < b.pid; });
    return holders;
}

std::string Named(const ProcessHolder& holder) {
    return (holder.name.empty() ? "a program" : holder.name) + " (process " + std::to_string(holder.pid) +
           ")";
}

std::string Address(int client, int port) { return std::to_string(client) + ":" + std::to_string(port); }

std::string PortLabel(const RawPort& port) {
    return "port " + ComposeName(port.cardName, port.portName) + " (" + Where(port) + ")";
}

}  // namespace

std::string Slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Refused(int error) { return error == -EACCES || error == -EPERM; }

std::string NodePath(const RawPort& port) {
    return "/dev/snd/midiC" + std::to_string(port.card) + "D" + std::to_string(port.device);
}

std::string Where(const RawPort& port) {
    return "hw:" + std::to_string(port.card) + "," + std::to_string(port.device) + "," +
           std::to_string(port.subdevice);
}

std::optional<int> RawMidiOutputOwner(std::string_view procText, int subdevice) {
    bool ours = false;
    for (std::string_view line : Lines(procText)) {
        if (StartsWith(line, "Output ")) {
            ours = NumberAt(line.substr(7)) == subdevice;
        } else if (StartsWith(line, "Input ")) {
            ours = false;
        } else if (ours && StartsWith(Trim(line), "Owner PID")) {
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                return NumberAt(line.substr(colon + 1));
            }
        }
    }
    return std::nullopt;
}

std::vector<SeqClient> ParseSeqClients(std::string_view procText) {
    std::vector<SeqClient> clients;
    for (std::string_view line : Lines(procText)) {
        if (StartsWith(line, "Client ")) {
            std::string_view rest;
            const std::optional<int> number = NumberAt(line.substr(7), &rest);
            const std::size_t open = rest.find('"');
            const std::size_t kind = rest.rfind('[');
            const std::size_t close =
                kind == std::string_view::npos ? rest.rfind('"') : rest.rfind('"', kind);
            if (!number || open == std::string_view::npos || close == std::string_view::npos ||
                close <= open) {
                continue;
            }
            SeqClient client;
            client.client = *number;
            client.name = std::string(rest.substr(open + 1, close - open - 1));
            client.kernel = kind != std::string_view::npos && StartsWith(rest.substr(kind + 1), "Kernel");
            clients.push_back(std::move(client));
        } else if (!clients.empty() && StartsWith(Trim(line), "Port ") && StartsWith(line, "  Port")) {
            if (const std::optional<int> number = NumberAt(Trim(line).substr(5))) {
                clients.back().ports.push_back(SeqPort{*number, {}});
            }
        } else if (!clients.empty() && !clients.back().ports.empty() &&
                   StartsWith(Trim(line), "Connected From:")) {
            std::string_view list = Trim(line).substr(std::string_view("Connected From:").size());
            while (!list.empty()) {
                const std::size_t comma = list.find(',');
                std::string_view item = Trim(list.substr(0, comma));
                std::string_view afterClient;
                const std::optional<int> client = NumberAt(item, &afterClient);
                if (client && StartsWith(afterClient, ":")) {
                    if (const std::optional<int> port = NumberAt(afterClient.substr(1))) {
                        clients.back().ports.back().connectedFrom.emplace_back(*client, *port);
                    }
                }
                if (comma == std::string_view::npos) {
                    break;
                }
                list.remove_prefix(comma + 1);
            }
        }
    }
    return clients;
}

std::optional<std::pair<int, int>> SeqAddressOf(const std::vector<SeqClient>& clients, const RawPort& port) {
    const int seqPort = 32 * port.device + port.subdevice;
    const auto hasPort = [seqPort](const SeqClient& client) {
        return std::any_of(client.ports.begin(), client.ports.end(),
                           [seqPort](const SeqPort& p) { return p.port == seqPort; });
    };
    if (port.card < 14) {
        for (const SeqClient& client : clients) {
            if (client.client == 16 + 8 * port.card && client.kernel && hasPort(client)) {
                return std::make_pair(client.client, seqPort);
            }
        }
        return std::nullopt;
    }
    std::optional<std::pair<int, int>> found;
    for (const SeqClient& client : clients) {
        if (client.kernel && client.name == port.cardName && hasPort(client)) {
            if (found) {
                return std::nullopt;  // two cards of that name: not told apart
            }
            found = std::make_pair(client.client, seqPort);
        }
    }
    return found;
}

std::vector<CardEntry> ParseCards(std::string_view procText) {
    std::vector<CardEntry> cards;
    for (std::string_view line : Lines(procText)) {
        std::string_view rest;
        const std::optional<int> number = NumberAt(line, &rest);
        const std::size_t bracket = rest.find("]: ");
        if (!number || !StartsWith(Trim(rest), "[") || bracket == std::string_view::npos) {
            continue;
        }
        std::string_view names = rest.substr(bracket + 3);
        const std::size_t dash = names.find(" - ");
        cards.push_back(CardEntry{
            *number, std::string(Trim(dash == std::string_view::npos ? names : names.substr(dash + 3)))});
    }
    return cards;
}

std::string DescribeBusyPort(const RawPort& port, const SystemFiles& files) {
    const std::string node = NodePath(port);
    const std::string label = PortLabel(port);
    // A program with the node itself open.
    const std::vector<ProcessHolder> writers = WritersOf(files, node);
    if (!writers.empty()) {
        std::string names;
        for (std::size_t i = 0; i < writers.size(); ++i) {
            names += (i == 0 ? "" : i + 1 == writers.size() ? " and " : ", ") + Named(writers[i]);
        }
        return label + " is held by " + names + (writers.size() == 1 ? ", which has " : ", which have ") +
               node + " open.";
    }
    // The sequencer, which opens the port itself for the clients subscribed to send to it.
    const std::vector<SeqClient> clients =
        ParseSeqClients(Slurp(fs::path(files.proc) / "asound/seq/clients"));
    if (const std::optional<std::pair<int, int>> address = SeqAddressOf(clients, port)) {
        std::vector<std::pair<int, int>> senders;
        for (const SeqClient& client : clients) {
            for (const SeqPort& p : client.ports) {
                if (client.client == address->first && p.port == address->second) {
                    senders = p.connectedFrom;
                }
            }
        }
        if (!senders.empty()) {
            std::string names;
            for (std::size_t i = 0; i < senders.size(); ++i) {
                const auto [client, senderPort] = senders[i];
                std::string name = Address(client, senderPort);
                for (const SeqClient& c : clients) {
                    if (c.client == client) {
                        name += " \"" + c.name + "\"";
                        const int pid = c.kernel || !files.seqClientPid ? 0 : files.seqClientPid(client);
                        const std::string process = pid > 0 ? ProcessName(files, pid) : "";
                        if (pid > 0) {
                            name += " (" + (process.empty() ? "" : process + ", ") + "process " +
                                    std::to_string(pid) + ")";
                        }
                    }
                }
                names += (i == 0 ? "" : i + 1 == senders.size() ? " and " : ", ") + name;
            }
            const std::string to = Address(address->first, address->second);
            return label + " is held by the ALSA sequencer: " + names +
                   (senders.size() == 1 ? " is" : " are") + " connected to it as " + to + " (aconnect -d " +
                   Address(senders.front().first, senders.front().second) + " " + to +
                   " removes the connection).";
        }
    }
    // The kernel's own record of the opener, when that process is still there: one of another
    // user's, whose open files this user cannot see.
    const std::optional<int> owner =
        RawMidiOutputOwner(Slurp(fs::path(files.proc) / ("asound/card" + std::to_string(port.card)) /
                                 ("midi" + std::to_string(port.device))),
                           port.subdevice);
    if (owner && *owner > 0 && *owner != files.self) {
        const std::string name = ProcessName(files, *owner);
        if (!name.empty()) {
            return label + " is held by " + Named({*owner, name}) + ".";
        }
    }
    return label + " is held by another program.";
}

std::string AccessRemedy(const std::string& user) {
    const std::string who = user.empty() ? "$USER" : user;
    return "This user may not use the sound devices: add it to the audio group (sudo usermod -aG audio " +
           who +
           ", then log in again), or run quadrilux-update in a local session at this machine, which is given "
           "access to them (an SSH session is not).";
}

std::string DescribeDeniedPort(const RawPort& port, int error, const std::string& user) {
    return PortLabel(port) + " cannot be opened: " + NodePath(port) + ": " + ErrorText(error) + ".\n" +
           AccessRemedy(user);
}

std::string DescribeDeniedCard(const DeniedCard& card, const std::string& user) {
    return "the " + card.name + " is plugged in (card " + std::to_string(card.card) + "), but " + card.path +
           " cannot be opened: " + ErrorText(card.error) + ".\n" + AccessRemedy(user);
}

}  // namespace alsaports
