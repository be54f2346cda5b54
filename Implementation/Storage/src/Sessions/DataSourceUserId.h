#pragma once

#include "Query/DataSource.h"

#include <QString>

namespace Nimbra {
class Context;
}

namespace Nimbra::Storage {

// The user a data source belongs to: for "storage" its id; for the kinds
// served by storage contexts ("remote", "receiver") what the context of
// that kind tells; -1 when the source belongs to nobody who may use it.
int dataSourceUserId(const DataSource &source, Context *context);

// How the context kinds behind a data source name report their user: -1
// when the context is none of theirs. Registered by the contexts' role
// code at start; a name without one belongs to nobody.
using DataSourceUserFunction = int (*)(Context *context);
void setDataSourceUserFunction(const QString &sourceName, DataSourceUserFunction function);

} // namespace Nimbra::Storage
