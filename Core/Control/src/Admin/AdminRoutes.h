#pragma once

namespace Nimbra {
namespace Admin {

// Every route of the administrator: its session, its own profile, users,
// PACS servers and SCU titles, the journal, API keys and links.
void registerRoutes();

} // namespace Admin
} // namespace Nimbra
