#pragma once

#include <QHashFunctions>

#include <memory>

namespace Tessal {

// The opaque key of one image (frame) of a series. Keys are equal when they
// hold the same payload or payloads that accept each other.
class SeriesImageIndex
{
public:
    class IndexData
    {
    public:
        virtual ~IndexData() = default;
        virtual unsigned int hash() const = 0;
        virtual bool equals(const IndexData &other) const = 0;
    };

    SeriesImageIndex() = default;
    explicit SeriesImageIndex(std::shared_ptr<IndexData> data) : m_data(std::move(data)) {}

    bool isValid() const { return m_data != nullptr; }
    IndexData *data() const { return m_data.get(); }
    unsigned int hash() const { return m_data ? m_data->hash() : 0u; }

    bool operator==(const SeriesImageIndex &other) const
    {
        if (m_data == other.m_data)
            return true;
        return m_data && other.m_data && m_data->equals(*other.m_data) && other.m_data->equals(*m_data);
    }
    bool operator!=(const SeriesImageIndex &other) const { return !(*this == other); }

private:
    std::shared_ptr<IndexData> m_data;
};

inline uint qHash(const SeriesImageIndex &key, uint seed = 0)
{
    return key.hash() ^ seed;
}

} // namespace Tessal
