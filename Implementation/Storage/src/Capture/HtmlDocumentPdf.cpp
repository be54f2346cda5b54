#include "Capture/HtmlDocumentPdf.h"

#include <QBuffer>
#include <QImage>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

namespace Nimbra::Storage {

namespace {

// The default loader resolves file:, qrc: and relative names on this host.
class DataUrlTextDocument : public QTextDocument
{
protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        QByteArray bytes;
        if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
            bytes = dataUrlBytes(name.toEncoded());
        if (type != QTextDocument::ImageResource)
            return bytes.isNull() ? QByteArray("") : bytes;
        // Given nothing, the image handler would read the name as a file
        // itself: a blank pixel stands in for everything refused.
        QImage image = QImage::fromData(bytes);
        if (image.isNull()) {
            image = QImage(1, 1, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
        }
        return image;
    }

private:
    // "data:[<type>][;base64],<data>"
    static QByteArray dataUrlBytes(const QByteArray &url)
    {
        const int comma = url.indexOf(',');
        if (comma < 0)
            return QByteArray();
        const QByteArray header = url.left(comma);
        const QByteArray data = QByteArray::fromPercentEncoding(url.mid(comma + 1));
        return header.endsWith(";base64") ? QByteArray::fromBase64(data) : data;
    }
};

} // namespace

QByteArray htmlToPdf(const QString &html)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        DataUrlTextDocument document;
        document.setHtml(html);
        document.print(&writer);
    }
    buffer.close();
    return pdf;
}

} // namespace Nimbra::Storage
