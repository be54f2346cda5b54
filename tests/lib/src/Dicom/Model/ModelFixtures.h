/*
 * Builds the test data the model tests share: a default CT object's identity with its meta-header
 * and dataset tags, untagged objects with that identity, a concrete Series subclass and a recorder
 * for signal emissions. Callers change single ObjectSpec fields to vary the study, series or
 * instance level, then pass the tags from objectTags to setTags or to the series add calls.
 */
#pragma once

#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/DicomStudy.h"
#include "Dicom/Model/ModelLock.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace ModelFixtures {

using namespace Tessal::Dicom;

class TestSeries : public Series
{
public:
    using Series::Series;
    std::unique_ptr<Series> createInstance() const override { return std::make_unique<TestSeries>(uid()); }
};

// Records the arguments of every emission of one signal (direct connection).
class SignalRecorder
{
public:
    // Connects with the private m_context as context, so the connection ends when the recorder is
    // destroyed and the captured this is never called afterwards.
    template <typename Sender, typename Owner, typename... Args>
    SignalRecorder(Sender *sender, void (Owner::*signal)(Args...))
    {
        QObject::connect(sender, signal, &m_context, [this](const Args &...args) {
            // Converts each argument through QVariant to a string and keeps one list per emission,
            // so only argument types that QVariant can hold compile here.
            m_calls.append(QStringList{QVariant(args).toString()...});
        }, Qt::DirectConnection);
    }

    int count() const { return m_calls.size(); }
    const QStringList &at(int index) const { return m_calls.at(index); }

private:
    QObject m_context;
    QVector<QStringList> m_calls;
};

// String entry whose last TagEntry argument is the value's length, with LO as the default VR.
inline TagEntry text(quint16 group, quint16 element, const QString &value, Vr vr = LO)
{
    return TagEntry(TagKey(group, element), value, vr, value.size());
}

struct ObjectSpec
{
    QString study = "1.2.3";
    QString series = "1.2.3.1";
    QString instance = "1.2.3.1.1";
    QString number = "1";
    QString modality = "CT";
    QString patientName = "Doe^John";
    QString seriesDescription = "axial";
    QString frameOfReference = "1.2.3.9";
};

// The meta header holds the instance uid and the transfer syntax. The patient ID, study date and
// series number are fixed, so they are equal for every spec.
inline ObjectTags objectTags(const ObjectSpec &spec)
{
    ObjectTags tags;
    tags.metaHeader = {text(0x0002, 0x0003, spec.instance, UI), text(0x0002, 0x0010, "1.2.840.10008.1.2.1", UI)};
    tags.dataset = {
        text(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2", UI),
        text(0x0008, 0x0018, spec.instance, UI),
        text(0x0008, 0x0060, spec.modality, CS),
        text(0x0008, 0x103E, spec.seriesDescription),
        text(0x0010, 0x0010, spec.patientName, PN),
        text(0x0010, 0x0020, "PID7"),
        text(0x0008, 0x0020, "20240102", DA),
        text(0x0020, 0x000D, spec.study, UI),
        text(0x0020, 0x000E, spec.series, UI),
        text(0x0020, 0x0011, "4", IS),
        text(0x0020, 0x0013, spec.number, IS),
        text(0x0020, 0x0052, spec.frameOfReference, UI),
    };
    return tags;
}

// The object gets only its uid and SOP class; its tags come later, through setTags or the series
// add calls.
inline std::shared_ptr<Object> makeObject(const ObjectSpec &spec)
{
    return std::make_shared<Object>(spec.instance, "1.2.840.10008.5.1.4.1.1.2");
}

} // namespace ModelFixtures
