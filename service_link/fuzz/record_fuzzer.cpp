// Feeds arbitrary payloads to the service record parsers as the command
// handler does: the command record first, then the record inside its data.
// Whatever parses must serialise back to the bytes it was read from.
#include "CmdData.h"
#include "SerCmdRecords.h"

#include "placontract.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Ends the run on the first difference. With n of 0 the pointers are not touched, since empty data
// may come with a null pointer.
void same(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n > 0 && std::memcmp(a, b, n) != 0) {
        std::abort();
    }
}

// Tries the record parsers one after another on the same data, whatever the command id, so one
// input can exercise several of them.
void inspectData(const CmdData& cmd) {
    const uint8_t* data = cmd.getData();
    const int32_t n = cmd.getLength();
    if ((data == nullptr) != (n == 0)) {
        std::abort();
    }
    if (auto file = FileCmd::parse(n, data)) {
        if (file->getLength() != n - FileCmd::kNameSize || std::strlen(file->getName()) >= 300) {
            std::abort();
        }
        const auto back = file->serialise();
        same(back.get() + FileCmd::kNameSize, data + FileCmd::kNameSize,
             static_cast<size_t>(file->getLength()));
        // Compares the names only up to their terminator; bytes behind it in the name field are
        // left out of the comparison.
        if (std::strcmp(reinterpret_cast<const char*>(back.get()), reinterpret_cast<const char*>(data)) !=
            0) {
            std::abort();
        }
    } else if (n >= FileCmd::kNameSize && std::memchr(data, 0, FileCmd::kNameSize) != nullptr) {
        // A refusal is right only for a name field that is short or has no terminator. The length
        // test comes first, so memchr stays inside the data.
        std::abort();
    }
    if (auto strip = ServiceStripCmd::parse(data, n)) {
        if (strip->getTotalSize() != n) {
            std::abort();
        }
        same(reinterpret_cast<const uint8_t*>(strip->getMask()), data, ServiceStripCmd::kMaskSize);
        same(reinterpret_cast<const uint8_t*>(strip->getData()), data + 30, static_cast<size_t>(n - 30));
    }
    // The constructors of the fixed records get no length, so the caller has to make sure that
    // enough bytes are there.
    if (n >= StatusRecord::kSize) {
        const StatusRecord status(data);
        const auto back = status.serialise();
        // Code and command id only; the text is checked just for its length.
        same(back.get(), data, 8);
        if (status.getText().size() > static_cast<size_t>(StatusRecord::kTextSize)) {
            std::abort();
        }
    }
    if (n >= ODResultRecord::kSize) {
        const ODResultRecord od(data);
        same(od.getBytes(), data, ODResultRecord::kSize);
        const ODResultRecord rebuilt(od);
        same(rebuilt.getBytes(), data, ODResultRecord::kSize);
    }
    if (n >= StripResultRecord::kSize) {
        const StripResultRecord strip(data);
        uint8_t back[StripResultRecord::kSize];
        strip.serialise(back);
        // The three integers; the barcode is not compared.
        same(back, data, 12);
    }
    if (n >= DoorCleanStatus::kSize) {
        const DoorCleanStatus door(data);
        same(door.serialise().get(), data, DoorCleanStatus::kSize);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (PLAContract::setMessageBoxMode(0), true);
    (void)quiet;
    if (size > (1u << 20)) {
        return 0;
    }
    // An empty input may come with a null pointer, so the parser gets a valid address with length
    // 0.
    const uint8_t empty = 0;
    const uint8_t* bytes = size == 0 ? &empty : data;
    auto cmd = CmdData::parse(bytes, static_cast<int>(size));
    if (cmd) {
        // The record may be shorter than the input, as trailing bytes are allowed, but never
        // longer.
        if (cmd->getTotalLength() > static_cast<int>(size)) {
            std::abort();
        }
        const auto wire = cmd->serialise();
        same(wire.get(), bytes, static_cast<size_t>(cmd->getTotalLength()));
        inspectData(*cmd);
    } else if (size >= 8) {
        const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(data[4]) | data[5] << 8 | data[6] << 16 |
                                               static_cast<uint32_t>(data[7]) << 24);
        // Bytes 4-7 hold the data length: 0A 00 00 00 means 10, which needs an input of at least
        // 18 bytes. A negative or larger length may be refused.
        if (n >= 0 && n <= static_cast<int32_t>(size) - 8) {
            std::abort(); // a complete record was refused
        }
    }
    std::vector<std::string> failed;
    PLAContract::getFailedChecks(failed);
    return 0;
}
