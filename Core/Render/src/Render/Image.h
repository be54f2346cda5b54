#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Imaging/2D/PixData.h"

#include <QJsonObject>

namespace Nimbra::Render {

// One announced image of a data context, with or without its pixels.
class Image
{
public:
    virtual ~Image() = default;

    // Valid metadata and pixels present.
    virtual bool isLoaded() const = 0;
    virtual Tessal::ImageMetaData metaData() const = 0;
    // The JSON object that came with the pixels.
    virtual QJsonObject description() const = 0;
    // Empty without pixels.
    virtual Tessal::PixData pixData() const = 0;
};

} // namespace Nimbra::Render
