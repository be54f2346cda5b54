// Opens arbitrary bytes as a DICOM object and reads every tag, every lazily
// loaded value, every sequence item and the frame lookups.
#include "Dicom/Dcmtk/DcmtkObjectDevice.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/Tables/TagRecord.h"

#include <QBuffer>

#include <dcmtk/oflog/oflog.h>

#include <cstddef>
#include <cstdint>

using namespace Tessal::Dicom;

namespace {

// Serves the fuzz bytes to the container base as an in-memory device. clone copies the same bytes
// into a new container, so a clone reads identical input.
class BytesContainer : public DcmtkObjectDevice
{
public:
    explicit BytesContainer(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    std::unique_ptr<ObjectContainer> clone() const override { return std::make_unique<BytesContainer>(m_bytes); }
    QString name() const override { return QStringLiteral("fuzz input"); }

protected:
    // Each call wraps the stored bytes in a new QBuffer, so every device the base asks for covers
    // the whole input on its own.
    std::unique_ptr<QIODevice> createDevice() const override
    {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(m_bytes);
        return buffer;
    }

private:
    QByteArray m_bytes;
};

// Reads every tag of a reader, tries frame 0 and frame -1 lookups for each tag, and descends into
// each sequence's items. Tags are still read at depth 5, but the depth check stops recursion
// there, so any nesting costs at most six levels.
void walk(const DicomTagReader &reader, int depth)
{
    const TagList tags = reader.readAllTags(nullptr, TagRecord());
    if (depth > 4)
        return;
    for (const TagEntry &entry : tags) {
        reader.findForFrame(entry.key, 0);
        reader.findForFrame(entry.key, -1);
        if (const auto sequence = reader.sequenceReader(entry.key)) {
            const unsigned count = sequence->itemCount();
            // The i < 64 bound caps how many items of one sequence are walked, which keeps wide
            // sequences from making one input run long.
            for (unsigned i = 0; i <= count && i < 64; ++i)
                walk(*sequence->item(i), depth + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The toolkit's own complaints about broken input are expected here.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BytesContainer container(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    // Bytes the container cannot open end the input here. Returning 0 tells libFuzzer the run
    // finished normally.
    if (!container.open(ObjectContainer::Quiet))
        return 0;
    if (const auto meta = container.metaHeaderTagReader(QStringLiteral("default")))
        walk(*meta, 0);
    // The dataset is read once against the default tag lists before the walk, whose readAllTags
    // calls pass an empty TagRecord. Both kinds of full read therefore run on the same input.
    if (const auto dataset = container.tagReader(QStringLiteral("default"))) {
        dataset->readAllTags(nullptr, defaultTagLists());
        walk(*dataset, 0);
    }
    container.close();
    return 0;
}
