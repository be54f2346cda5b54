/*
 * Declares the administrator's session features: never anonymized, no storage parameters, and
 * merge always refuses. The admin action lists come from the virtual adminFeatures, so a subclass
 * can extend them.
 */
#pragma once

#include "Session/SessionFeatures.h"

namespace Nimbra {
namespace Admin {

namespace Implementation {

// What the administrator's pages offer, under "admin" in the features.
class SessionFeatures : public Control::SessionFeatures
{
public:
    bool isAnonymized() const override { return false; }
    void writeFeatures(QJsonObject &features) const override;
    Result writeSessionInfo(const std::shared_ptr<Control::Session> &session, QJsonObject &reply,
                            HttpRequestController *controller) const override;
    QJsonObject storageSessionParameters() const override { return QJsonObject(); }
    bool merge(const Control::SessionFeatures &) override { return false; }

    // writeFeatures calls this virtually, so the list of an override such as
    // AdminSessionFeaturesImplementation is what gets written.
    virtual QJsonObject adminFeatures() const;
};

} // namespace Implementation

class AdminSessionFeaturesImplementation : public Implementation::SessionFeatures
{
public:
    QJsonObject adminFeatures() const override;
};

} // namespace Admin
} // namespace Nimbra
