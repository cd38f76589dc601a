/*
 * Builds small documents and compares the whole output, line ends included, so that a change in
 * layout, attribute order or escaping shows up.
 */
#include "core/markup_writer.h"

#include <gtest/gtest.h>

namespace markup_writer_test {

TEST(MarkupWriterTest, ElementsAttributesAndLevels)
{
    CMarkupWriter writer;
    writer.AddElem("A");
    writer.SetAttrib("Z", "1");
    writer.SetAttrib("B", "2");
    writer.SetAttrib("Z", "3");  // keeps its place
    EXPECT_TRUE(writer.IntoElem());
    writer.AddElem("EMPTY");
    writer.AddElem("T", "text");
    EXPECT_TRUE(writer.IntoElem());
    writer.AddElem("C", "x");
    EXPECT_TRUE(writer.OutOfElem());
    writer.SetAttrib("ID", "t");  // the parent is current again
    EXPECT_TRUE(writer.OutOfElem());
    // Two IntoElem calls were undone by two OutOfElem calls, so only the root level is left.
    EXPECT_FALSE(writer.OutOfElem());
    EXPECT_EQ(writer.GetDoc(), "<A Z=\"3\" B=\"2\">\r\n"
                               "<EMPTY/>\r\n"
                               "<T ID=\"t\">text\r\n"
                               "<C>x</C>\r\n"
                               "</T>\r\n"
                               "</A>\r\n");
}

TEST(MarkupWriterTest, TextsAndValuesAreEscaped)
{
    CMarkupWriter writer;
    // \x01 and the tab each become one blank, hence the two blanks before "d" in the result.
    writer.AddElem("N", "a<b>&\"c'\x01\td");
    writer.SetAttrib("V", "\"<&>'");
    EXPECT_EQ(writer.GetDoc(), "<N V=\"&quot;&lt;&amp;&gt;&apos;\">a&lt;b&gt;&amp;&quot;c&apos;  d</N>\r\n");
    CMarkupWriter none;
    // Nothing was added, so there is no element to enter.
    EXPECT_FALSE(none.IntoElem());
    none.SetAttrib("X", "1");  // no element: nothing
    EXPECT_EQ(none.GetDoc(), "");
}

}  // namespace markup_writer_test
