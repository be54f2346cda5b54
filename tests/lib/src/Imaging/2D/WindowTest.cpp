/*
 * Tests how Window derives centre and width from a range, which widths count as valid, how two
 * windows are united, and how a window is written to and read from its XML element.
 */
#include "Imaging/2D/Window.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <limits>

using namespace Tessal;

TEST(Window, FromRangeAndValueRange)
{
    // The range -160..240 gives centre 40 and width 400.
    const Window w = Window::fromRange(-160, 240);
    EXPECT_EQ(w.center(), 40.0);
    EXPECT_EQ(w.width(), 400.0);
    EXPECT_EQ(w.gradientThreshold(), 0.0);
    EXPECT_EQ(w.lower(), -160.0);
    EXPECT_EQ(w.upper(), 240.0);

    // Stored 0..4095 under slope 1 and intercept -1024 becomes -1024..3071, so the centre is
    // 1023.5 and the width 4095.
    const Window ct = Window::fromValueRange({0, 4095}, LinearTransform(1, -1024));
    EXPECT_EQ(ct.center(), 1023.5);
    EXPECT_EQ(ct.width(), 4095.0);

    // The empty range (1, 0) gives an all-zero window, which is invalid.
    const Window empty = Window::fromValueRange({1, 0}, LinearTransform());
    EXPECT_EQ(empty, Window(0, 0, 0));
    EXPECT_FALSE(empty.isValid());
}

TEST(Window, Validity)
{
    // A zero, infinite or NaN width is invalid, while even a tiny positive width is valid.
    EXPECT_FALSE(Window(10, 0, 0).isValid());
    EXPECT_FALSE(Window(10, std::numeric_limits<float>::infinity(), 0).isValid());
    EXPECT_FALSE(Window(10, std::numeric_limits<float>::quiet_NaN(), 0).isValid());
    EXPECT_TRUE(Window(10, 0.001f, 0).isValid());
}

TEST(Window, Union)
{
    // A window inside another leaves it unchanged, and an invalid window is ignored on either
    // side. Two disjoint windows unite to cover -5..105.
    const Window a(40, 400, 0);
    EXPECT_EQ(a.united(Window(100, 100, 0)), a);
    EXPECT_EQ(a.united(Window()), a);
    EXPECT_EQ(Window().united(a), a);
    const Window u = Window(0, 10, 0).united(Window(100, 10, 0));
    EXPECT_EQ(u.lower(), -5.0);
    EXPECT_EQ(u.upper(), 105.0);
}

TEST(Window, XmlRoundTrip)
{
    QString text;
    QXmlStreamWriter writer(&text);
    Window(40.5f, 400, 12.25f).writeXml(writer);
    EXPECT_EQ(text, "<wl center=\"40.5\" width=\"400\" gradient_threshold=\"12.25\"/>");
    // Only the first wl element is read; the second one, with 1, 2 and 3, leaves the result alone.
    QXmlStreamReader reader(QStringLiteral("<x><wl center=\"40.5\" width=\"400\" gradient_threshold=\"12.25\"/>"
                                           "<wl center=\"1\" width=\"2\" gradient_threshold=\"3\"/></x>"));
    Window read;
    read.readXml(reader);
    EXPECT_EQ(read, Window(40.5f, 400, 12.25f));
}
