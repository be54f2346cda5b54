#pragma once

#include "Startup/ServerPart.h"

namespace Nimbra {

// Every part of this server; one left out of the list does not build.
struct ServerParts
{
    ServerPart &database;
    ServerPart &control;
    ServerPart &render;
    ServerPart &storage;
    ServerPart &dicomBackend;
    ServerPart &telemetry;

    // The order in which the parts start within a stage, and stop within it.
    ServerPartList inOrder() const { return {&database, &control, &render, &storage, &dicomBackend, &telemetry}; }
};

// Made on first use, which also registers the parts' built-in resources.
const ServerParts &serverParts();

} // namespace Nimbra
