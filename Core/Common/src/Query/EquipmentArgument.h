#pragma once

#include "Http/HttpArgument.h"
#include "Query/EquipmentQuery.h"

namespace Nimbra {

// Captured objects name their equipment in the query.
template <>
struct HttpArgument<Tessal::Dicom::EquipmentRecord> : HttpArgumentDetail::ByValue<Tessal::Dicom::EquipmentRecord>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, Tessal::Dicom::EquipmentRecord &out)
    {
        out = equipmentRecordFromQuery(request.query());
        return Result();
    }
};

} // namespace Nimbra
