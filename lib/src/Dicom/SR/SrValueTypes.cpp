/*
 * Registers the structured-report value structs and two reference types with Qt's meta-type system
 * under fully qualified names, so they can travel in QVariant. Each metaTypeId registers on first
 * call and then returns the cached id.
 */
#include "Dicom/SR/SrValueTypes.h"

namespace Tessal {
namespace Dicom {
namespace SR {

namespace {

// Instantiated once per T, so each type has its own static id. The name is used only on the first
// call for that type.
template <typename T>
int registered(const char *name)
{
    // Function-local statics register once, also under concurrent first use.
    static const int id = qRegisterMetaType<T>(name);
    return id;
}

} // namespace

int Code::metaTypeId() { return registered<Code>("Tessal::Dicom::SR::Code"); }
int Number::metaTypeId() { return registered<Number>("Tessal::Dicom::SR::Number"); }
int SCoord::metaTypeId() { return registered<SCoord>("Tessal::Dicom::SR::SCoord"); }
int SCoord3D::metaTypeId() { return registered<SCoord3D>("Tessal::Dicom::SR::SCoord3D"); }
int TCoord::metaTypeId() { return registered<TCoord>("Tessal::Dicom::SR::TCoord"); }
int WaveformReference::metaTypeId() { return registered<WaveformReference>("Tessal::Dicom::SR::WaveformReference"); }
int instanceReferenceMetaTypeId() { return registered<InstanceReference>("Tessal::Dicom::InstanceReference"); }
int imageReferenceMetaTypeId() { return registered<ImageReference>("Tessal::Dicom::ImageReference"); }

// Calls all eight id functions, so every type is registered by the time it returns, not only on
// first use.
void registerValueTypes()
{
    Code::metaTypeId();
    Number::metaTypeId();
    SCoord::metaTypeId();
    SCoord3D::metaTypeId();
    TCoord::metaTypeId();
    WaveformReference::metaTypeId();
    instanceReferenceMetaTypeId();
    imageReferenceMetaTypeId();
}

} // namespace SR
} // namespace Dicom
} // namespace Tessal
