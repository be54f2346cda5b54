/*
 * Declares the import handlers and their route registration. createImport takes the request's JSON
 * body and an optional event queue and answers the new import id; the other handlers name that id,
 * and closeImport's store flag chooses whether the import is finished before it is closed.
 */
#pragma once

#include "Http/ResultWithTelemetry.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {
class HttpRequestController;
class HttpRequestParser;
}

namespace Nimbra::Control {

class UserSession;

// Imports of files and zip archives into the user's storage, under
// "/storage/receiver": open, upload, store, close.
void registerImportRoutes();

ResultWithTelemetry<HttpReply> createImport(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                            QJsonObject body, qint64 eventQueue);
ResultWithTelemetry<HttpReply> importFile(std::shared_ptr<UserSession> session, HttpRequestParser &request, qint64 id,
                                          QString type, qint64 position, QString password);
ResultWithTelemetry<HttpReply> storeImport(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                           qint64 id);
ResultWithTelemetry<HttpReply> closeImport(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                           qint64 id, bool store);

} // namespace Nimbra::Control
