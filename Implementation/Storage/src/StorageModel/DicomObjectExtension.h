#pragma once

#include "StorageModel/ObjectState.h"

#include <atomic>
#include <memory>

namespace Tessal::Dicom {
class Object;
}

namespace Nimbra::Storage {

// What every storage object adds to its core-library class: the storage
// state. Writers hold the series lock; readers may read at any time, so the
// word is atomic.
class DicomObjectExtension
{
public:
    explicit DicomObjectExtension(const ObjectState &state)
        : m_state(state.toValue())
    {
    }
    virtual ~DicomObjectExtension();

    ObjectState state() const { return ObjectState::fromValue(m_state.load(std::memory_order_relaxed)); }
    void setState(const ObjectState &state) { m_state.store(state.toValue(), std::memory_order_relaxed); }
    void applyChange(const ObjectState &change)
    {
        ObjectState state = this->state();
        state.apply(change);
        setState(state);
    }

private:
    std::atomic<quint64> m_state;
};

// The empty state for an object that is no storage object.
ObjectState objectState(const Tessal::Dicom::Object &object);
// The caller holds the series lock; objects without a state are left alone.
void setObjectState(Tessal::Dicom::Object &object, const ObjectState &change);
void mergeObjectState(Tessal::Dicom::Object &target, const Tessal::Dicom::Object &source);
// Gives the target this object's whole state (clones and merges).
void copyObjectState(const Tessal::Dicom::Object &source, const std::shared_ptr<Tessal::Dicom::Object> &target);

} // namespace Nimbra::Storage
