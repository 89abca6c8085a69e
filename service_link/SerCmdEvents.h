#pragma once
// Events of the service commands (package 302).
#include "fefile.h"

#include "oxf/OMEvent.h"
#include "oxf/OMString.h"

#include <cstdint>
#include <memory>
#include <vector>

// A command from the PC is pending (to the command handler itself).
class evCommandReceived : public OMModelEvent<30201> {};

// The file that SerCmdFileRead::openFile opened goes with its read request,
// so a later read request cannot change it under a running send.
class evReadFile : public OMModelEvent<30205> {
public:
    evReadFile(std::unique_ptr<FeFile> file, OMString name) : file(std::move(file)), name(name) {}
    std::unique_ptr<FeFile> file;
    OMString name;
};

// A serialised copy of command 4, owned by the event.
class evWriteProcessFile : public OMModelEvent<30207> {
public:
    explicit evWriteProcessFile(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    std::vector<uint8_t> bytes;
};

class evDeleteProcessFiles : public OMModelEvent<30209> {};
class evReadDoorStatus : public OMModelEvent<30210> {};
class evReadDigitalInputs : public OMModelEvent<30211> {};
