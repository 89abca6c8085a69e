#pragma once
// What the dispense station pipettes at each of its four passes: one ordered
// list of operations per section Dispense1 to Dispense4 of a process file.
// The description owns its operations. It has no statechart of its own; its
// reactive part only binds it to its owner's thread.
#include "dispoperationdesc.h"

#include "classinvariant.h"
#include "plareactive.h"

#include "oxf/OMList.h"
#include "oxf/OMString.h"

#include <cstdint>

class OMThread;

class DispProcessDesc : public PLAReactive, public ClassInvariant {
public:
    using OperationList = OMList<DispOperationDesc*>;
    using OperationIterator = OMContainerIterator<DispOperationDesc*>;
    static constexpr int kPasses = 4;

    // Four empty lists; bound to the given thread (the main thread when null).
    explicit DispProcessDesc(OMThread* thread = nullptr);
    // A description of one operation in pass 1 (a service run).
    DispProcessDesc(std::int32_t fromWell, std::int32_t toWell, std::int32_t volume, bool conjugate,
                    OMThread* thread = nullptr);
    ~DispProcessDesc() override;
    DispProcessDesc(const DispProcessDesc&) = delete;
    DispProcessDesc& operator=(const DispProcessDesc&) = delete;

    bool classInvariant() const override { return true; }

    // Reads the four dispense sections of the process file in the
    // configuration handler's current directory. False on a malformed
    // operation line: the passes read before it keep their operations.
    bool readDispProcessDesc(OMString fileName);
    // The same from the given directory, whatever the handler's current one is.
    bool readDispProcessDesc(OMString directory, OMString fileName);

    // The operation at index (from 0) of a pass; null past the end.
    DispOperationDesc* getItsDispOperationDesc1(std::int32_t index) const { return operation(1, index); }
    DispOperationDesc* getItsDispOperationDesc2(std::int32_t index) const { return operation(2, index); }
    DispOperationDesc* getItsDispOperationDesc3(std::int32_t index) const { return operation(3, index); }
    DispOperationDesc* getItsDispOperationDesc4(std::int32_t index) const { return operation(4, index); }

    // Appends a new default operation to a pass and returns it.
    DispOperationDesc* newItsDispOperationDesc1() { return append(1, new DispOperationDesc()); }
    DispOperationDesc* newItsDispOperationDesc2() { return append(2, new DispOperationDesc()); }
    DispOperationDesc* newItsDispOperationDesc3() { return append(3, new DispOperationDesc()); }
    DispOperationDesc* newItsDispOperationDesc4() { return append(4, new DispOperationDesc()); }

    // Removes the operation from its pass and deletes it.
    void deleteItsDispOperationDesc1(DispOperationDesc* op) { remove(1, op); }
    void deleteItsDispOperationDesc2(DispOperationDesc* op) { remove(2, op); }
    void deleteItsDispOperationDesc3(DispOperationDesc* op) { remove(3, op); }
    void deleteItsDispOperationDesc4(DispOperationDesc* op) { remove(4, op); }

    OperationIterator getItsDispOperationDesc1Iterator() const { return OperationIterator(list(1)); }
    OperationIterator getItsDispOperationDesc2Iterator() const { return OperationIterator(list(2)); }
    OperationIterator getItsDispOperationDesc3Iterator() const { return OperationIterator(list(3)); }
    OperationIterator getItsDispOperationDesc4Iterator() const { return OperationIterator(list(4)); }

private:
    const OperationList& list(int pass) const { return m_passes[pass - 1]; }
    OperationList& list(int pass) { return m_passes[pass - 1]; }
    DispOperationDesc* operation(int pass, std::int32_t index) const;
    DispOperationDesc* append(int pass, DispOperationDesc* op);
    void remove(int pass, DispOperationDesc* op);
    void clearPass(int pass);
    // Reads from directory, or from the handler's current one when null.
    bool read(const OMString* directory, const OMString& fileName);

    // itsDispOperationDesc1 .. itsDispOperationDesc4
    OperationList m_passes[kPasses];
};
