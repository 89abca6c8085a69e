/*
 * Runs the devices as one set and routes control lines to them. add() fills the list before
 * start(), which starts the devices in that order and then the control server; stop() goes the
 * other way. control() splits a line into words and finds the one device command that matches, and
 * runCommand() puts its reply into the form the client reads.
 */
#include "peripheral_sim.h"

#include "sim_control.h"
#include "text_util.h"

namespace periphsim {

namespace {

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string runCommand(const Command& command, const Args& args) {
    std::string reply = command.run(args);
    if (reply.starts_with("ERR")) {
        // An error is cut to its first line and ends with one newline, also for a block command.
        return reply.substr(0, reply.find('\n')) + "\n";
    }
    if (!command.block) {
        return reply + "\n";
    }
    if (!reply.empty() && reply.back() != '\n') {
        reply += '\n';
    }
    // The second newline makes an empty line that ends the block: "a\nb" goes out as "a\nb\n\n",
    // an empty reply as a single newline.
    return reply + "\n";
}

} // namespace

PeripheralSim::PeripheralSim(std::string runDir) : m_runDir(std::move(runDir)) {}

// A device may use one added before it: the later ones go first.
PeripheralSim::~PeripheralSim() {
    stop();
    while (!m_devices.empty()) {
        // std::vector promises no order when it destroys its elements, so they are popped one by
        // one from the end.
        m_devices.pop_back();
    }
}

void PeripheralSim::add(std::unique_ptr<Device> device) {
    m_devices.push_back(std::move(device));
}

bool PeripheralSim::start(std::string* error, bool withControl) {
    for (auto& d : m_devices) {
        std::string why;
        if (!d->start(m_runDir, &why)) {
            if (error != nullptr) {
                *error = d->name() + ": " + why;
            }
            // This also reaches devices that were not started yet, so a device's stop() has to
            // accept that.
            stop();
            return false;
        }
    }
    if (withControl) {
        m_control = std::make_unique<simcommon::ControlServer>(controlSocketPath(),
                                                               [this](const std::string& line) { return control(line); });
        std::string why;
        if (!m_control->start(&why)) {
            // Dropped first, so that stop() below does not stop a server that never started.
            m_control.reset();
            if (error != nullptr) {
                *error = why;
            }
            stop();
            return false;
        }
    }
    m_started = true;
    return true;
}

void PeripheralSim::stop() {
    // The control server goes before the devices, as its handler calls into them.
    if (m_control) {
        m_control->stop();
        m_control.reset();
    }
    for (auto d = m_devices.rbegin(); d != m_devices.rend(); ++d) {
        (*d)->stop();
    }
    m_started = false;
}

std::string PeripheralSim::environmentLine() const {
    std::string line;
    for (const auto& d : m_devices) {
        line += "LUMENO_" + upper(d->portName()) + "=" + d->portPath() + " ";
    }
    return line + "LUMENO_PERIPHERAL_CONTROL=" + controlSocketPath();
}

Device* PeripheralSim::device(const std::string& name) const {
    for (const auto& d : m_devices) {
        if (d->name() == name) {
            return d.get();
        }
    }
    return nullptr;
}

std::string PeripheralSim::help() const {
    std::string out = "help: this list; a command may be preceded by its device's name\n";
    for (const auto& d : m_devices) {
        out += d->name() + " on " + upper(d->portName()) + ":\n";
        for (const Command& c : d->commands()) {
            out += "  " + c.usage + "\n";
        }
    }
    return out + "\n";
}

std::string PeripheralSim::control(const std::string& line) {
    Args args = words(line);
    if (args.empty()) {
        return "ERR empty command\n";
    }
    if (args[0] == "help") {
        return help();
    }
    // A device's name wins over a noun of the same spelling: "printer paper" looks only in the
    // printer, "paper" alone in all devices.
    Device* only = device(args[0]);
    if (only != nullptr) {
        args.erase(args.begin());
        if (args.empty()) {
            return "ERR " + only->name() + ": which command? (help)\n";
        }
    }
    std::vector<std::pair<Device*, Command>> found;
    for (const auto& d : m_devices) {
        if (only != nullptr && d.get() != only) {
            continue;
        }
        for (Command& c : d->commands()) {
            if (c.noun == args[0]) {
                found.emplace_back(d.get(), std::move(c));
            }
        }
    }
    if (found.empty()) {
        return "ERR unknown command " + args[0] + " (help)\n";
    }
    // Device classes that append the same PtyDevice commands share those nouns, so such a noun
    // needs the device's name in front.
    if (found.size() > 1) {
        std::string names;
        for (const auto& f : found) {
            names += " \"" + f.first->name() + " " + args[0] + "\"";
        }
        return "ERR ambiguous: say" + names + "\n";
    }
    const Args rest(args.begin() + 1, args.end());
    return runCommand(found.front().second, rest);
}

} // namespace periphsim
