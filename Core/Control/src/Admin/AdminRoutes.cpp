/*
 * Registers the administrator's route groups in one fixed sequence: session, own profile, users,
 * PACS, server SCU titles, the journal, then API keys and links.
 */
#include "Admin/AdminRoutes.h"

#include "Admin/AdminLogin.h"
#include "Admin/AdminPacsRoutes.h"
#include "Admin/AdminProfileRoutes.h"
#include "Admin/ApiKeyRoutes.h"
#include "Admin/UserAdminRoutes.h"

namespace Nimbra {
namespace Admin {

void registerRoutes()
{
    registerSessionRoutes();
    registerProfileRoutes();
    registerUserRoutes();
    registerPacsRoutes();
    registerServerScuRoutes();
    registerJournalRoutes();
    registerApiKeyRoutes();
}

} // namespace Admin
} // namespace Nimbra
