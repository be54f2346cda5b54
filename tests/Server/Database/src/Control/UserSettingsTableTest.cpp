/*
 * Tests the per-user settings store: reading by exact name or by name prefix, replacing a user's
 * settings as a whole, concurrent replaces, and removal counts. The tests show names stored in
 * lower case and matched without regard to case. The fixture's names helper reads user 1's
 * settings and returns their names sorted, so the assertions do not depend on row order.
 */
#include "Control/UserSettingsTable.h"

#include "ControlFixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace Nimbra;
using namespace Nimbra::Control;

namespace {

class UserSettingsTable : public ControlTableTest
{
protected:
    QStringList names(const QString &name, bool group)
    {
        QList<UserSetting> settings;
        EXPECT_FALSE(Database::userSettings(1, name, group, settings).isError());
        QStringList found;
        for (const UserSetting &setting : settings)
            found.append(setting.first);
        found.sort();
        return found;
    }
};

// "_", "%" and "\" in a prefix match only themselves: "a_b%" finds "a_b%x" but not "axbyx", which
// a LIKE pattern would match. "Layout.Main" is stored as "layout.main" and found by "LAYOUT.". An
// empty prefix matches all four settings, and a non-group lookup needs the whole name.
TEST_P(UserSettingsTable, GroupPrefixIsLiteral)
{
    ASSERT_FALSE(Database::setUserSettings(1, {{"a_b%x", "1"}, {"axbyx", "2"}, {"a\\b", "3"}, {"Layout.Main", "4"}})
                     .isError());
    EXPECT_EQ(names("a_b%", true), QStringList{"a_b%x"});
    EXPECT_EQ(names("a\\", true), QStringList{"a\\b"});
    EXPECT_EQ(names("LAYOUT.", true), QStringList{"layout.main"});
    EXPECT_EQ(names("", true).size(), 4);
    EXPECT_EQ(names("A_B%X", false), QStringList{"a_b%x"});
    EXPECT_TRUE(names("a_b%", false).isEmpty());
}

TEST_P(UserSettingsTable, ReplaceIsAllOrNothing)
{
    ASSERT_FALSE(Database::setUserSettings(1, {{"theme", "dark"}}).isError());
    // "Theme" replaces the stored "theme" because names compare without case, leaving one row with
    // "light".
    ASSERT_FALSE(Database::setUserSettings(1, {{"Theme", "light"}, {"zoom", "2"}}).isError());
    QList<UserSetting> settings;
    ASSERT_FALSE(Database::userSettings(1, "theme", false, settings).isError());
    EXPECT_EQ(settings, (QList<UserSetting>{{"theme", "light"}}));

    // Two names differing only in case clash within one save, so the whole save fails and the
    // earlier "light" survives untouched.
    const Result twice = Database::setUserSettings(1, {{"theme", "x"}, {"THEME", "y"}});
    EXPECT_EQ(twice.kind, Result::InternalError);
    EXPECT_TRUE(logged(QStringLiteral("sql user(1) insert settings failed: ")));
    settings.clear();
    ASSERT_FALSE(Database::userSettings(1, "theme", false, settings).isError());
    EXPECT_EQ(settings, (QList<UserSetting>{{"theme", "light"}}));

    // An empty list is accepted without error.
    EXPECT_FALSE(Database::setUserSettings(1, {}).isError());
}

// Replacing deletes and inserts the same rows, so users saving at once meet
// each other's writes; every save must still land.
TEST_P(UserSettingsTable, ConcurrentReplacesAllLand)
{
    // Six writers times eight rounds make 48 saves, each writing one value to both names. Ending
    // with exactly two rows holding equal values shows each save landed whole, never half of one
    // and half of another.
    constexpr int writers = 6;
    constexpr int rounds = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int r = 0; r < rounds; ++r) {
                const QString value = QString::number(w * rounds + r);
                if (Database::setUserSettings(1, {{"theme", value}, {"zoom", value}}).isError())
                    ++failures;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0) << log.messages().join('\n').toStdString();
    QList<UserSetting> settings;
    ASSERT_FALSE(Database::userSettings(1, "", true, settings).isError());
    ASSERT_EQ(settings.size(), 2);
    EXPECT_EQ(settings[0].second, settings[1].second);
}

TEST_P(UserSettingsTable, RemoveReportsTheCount)
{
    ASSERT_FALSE(Database::setUserSettings(1, {{"view.a", "1"}, {"view.b", "2"}, {"other", "3"}}).isError());
    // Set to -1 first so the assertion shows the call wrote the count, including the zero case.
    int removed = -1;
    ASSERT_FALSE(Database::removeUserSettings(1, "nothing", false, removed).isError());
    EXPECT_EQ(removed, 0);
    // The group prefix matches without case, so "VIEW." removes both view settings and leaves only
    // "other".
    ASSERT_FALSE(Database::removeUserSettings(1, "VIEW.", true, removed).isError());
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(names("", true), QStringList{"other"});
}

INSTANTIATE_FOR_EVERY_DIALECT(UserSettingsTable);

} // namespace
