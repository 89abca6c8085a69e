#pragma once
// The record by which every failure of the process code travels: an error
// code and two small qualifiers. Created on the heap by the module that
// detects the failure and handed on by pointer; each receiver owns the record
// it was given, and the last receiver deletes it.
#include <memory>

class ERHError {
public:
    // Extra data a record may carry; owned and deleted by the record.
    class Attachment {
    public:
        virtual ~Attachment() = default;
    };

    ERHError(int errorCode, int param1, int param2);
    virtual ~ERHError();
    ERHError(const ERHError&) = delete;
    ERHError& operator=(const ERHError&) = delete;

    virtual int getErrorCode() const;
    virtual int getParam2() const;
    virtual int getParam1() const;

    // Hands an attachment to the record (replacing and deleting an older one).
    void attach(std::unique_ptr<Attachment> attachment);
    const Attachment* getAttachment() const { return m_attachment.get(); }

    bool classInvariant() const;

private:
    int m_errorCode;
    int m_param2;
    int m_param1;
    std::unique_ptr<Attachment> m_attachment;
};
