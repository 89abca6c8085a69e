/*
 * Keeps values in a chain of nodes from the framework memory manager and remembers the tail, so
 * adding at the end needs no walk. Copying and assignment build their nodes through add; clearing
 * and destruction go through removeFirst. A walk uses node addresses as positions, with 0 as its
 * end, so a position holds only while its node is in the list. The list takes no lock of its own.
 */
#pragma once
// Singly linked list that owns its nodes and the values in them (not what
// pointer values point to). Copies are deep: each list has its own nodes.
#include "oxf/OMContainer.h"

#include <cstdint>

template <class T>
class OMList : public OMContainer<T> {
public:
    OMList() = default;
    OMList(const OMList& other) { appendAll(other); }
    OMList& operator=(const OMList& other) {
        // Without this test a self-assignment would empty the source before copying it.
        if (this != &other) {
            removeAll();
            appendAll(other);
        }
        return *this;
    }
    ~OMList() override { removeAll(); }

    // Appends at the tail; nothing when no memory is left for the node.
    void add(const T& value) {
        // Built before any link changes, so a failed allocation or a throwing copy of the value
        // leaves the list as it was.
        Node* node = omdetail::createInFrameworkMemory<Node>(value);
        if (node == nullptr) {
            return;
        }
        if (m_tail == nullptr) {
            m_head = node;
        } else {
            m_tail->next = node;
        }
        m_tail = node;
        ++m_count;
    }

    void removeFirst() {
        Node* node = m_head;
        if (node == nullptr) {
            return;
        }
        m_head = node->next;
        if (m_head == nullptr) {
            // add decides by the tail whether the list is empty, so it must not keep pointing at
            // the node destroyed below.
            m_tail = nullptr;
        }
        --m_count;
        omdetail::destroyInFrameworkMemory(node);
    }

    // Removes the first node holding the value.
    void remove(const T& value) {
        Node* previous = nullptr;
        for (Node* node = m_head; node != nullptr; previous = node, node = node->next) {
            if (node->value == value) {
                (previous == nullptr ? m_head : previous->next) = node->next;
                // With A, B, C and C removed, previous is B, which becomes the tail; removing a
                // sole node sets it to null.
                if (m_tail == node) {
                    m_tail = previous;
                }
                --m_count;
                // The value may be a reference into this very node, so it is not read after this.
                omdetail::destroyInFrameworkMemory(node);
                return;
            }
        }
    }

    void removeAll() {
        while (m_head != nullptr) {
            removeFirst();
        }
    }

    std::int32_t getCount() const { return m_count; }

    // The element at the index, or the zero element at or beyond the end.
    const T& getAt(std::int32_t index) const {
        if (index < 0) {
            return omZeroElement<T>;
        }
        Node* node = m_head;
        // With three elements, index 3 steps three times to null and gives the zero element.
        for (std::int32_t i = 0; i < index && node != nullptr; ++i) {
            node = node->next;
        }
        return node == nullptr ? omZeroElement<T> : node->value;
    }

    void getFirst(OMPosition& position) const override { position = toPosition(m_head); }
    void getNext(OMPosition& position) const override {
        // At the end the position stays 0, so further steps are harmless.
        if (Node* node = toNode(position)) {
            position = toPosition(node->next);
        }
    }
    void getLast(OMPosition& position) const { position = toPosition(m_tail); }
    const T& getCurrent(OMPosition position) const override {
        Node* node = toNode(position);
        return node == nullptr ? omZeroElement<T> : node->value;
    }
    bool isValid(OMPosition position) const override { return position != 0; }

private:
    struct Node {
        explicit Node(const T& v) : value(v) {}
        Node* next = nullptr;
        T value;
    };

    static OMPosition toPosition(Node* node) { return reinterpret_cast<OMPosition>(node); }
    static Node* toNode(OMPosition position) { return reinterpret_cast<Node*>(position); }

    void appendAll(const OMList& other) {
        for (Node* node = other.m_head; node != nullptr; node = node->next) {
            // An element that finds no memory is skipped, so a copy can hold fewer than its
            // source.
            add(node->value);
        }
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    std::int32_t m_count = 0;
};
