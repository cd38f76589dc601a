/*
 * Checks the frame list against an in-memory attribute store: values are put in, a list loads and
 * edits them, and the values are read back after Save. The name and address functions are tested
 * on their own. Each test builds its own store and lists, so the tests do not depend on each
 * other's order.
 */
#include "gadgets/axon_frame_list.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/connection_attributes.h"

namespace axon_frame_list_test {

std::string Text(const CPersistConnectionAttributes& store, const std::string& name)
{
    std::string text;
    // The marker tells an absent name from one that is present with an empty value.
    return store.GetAttribute(name, text) ? text : "<missing>";
}

TEST(AxonFrameList, LoadTakesTheParsableFramesAndSaveWritesTheirModes)
{
    CNamedConnectionAttributes store("Axon");
    store.SetAttribute("frames/10.1.2.3", "TCP", false);
    store.SetAttribute("FRAMES/192.168.0.7", "udp/tcp", false);
    store.SetAttribute("frames/rack-a", "tcp", false);
    // Three address parts do not parse, so this entry and "rack-a" yield no frame, leaving two of
    // the four.
    store.SetAttribute("frames/1.2.3", "tcp", false);
    CAxonFrameList list;
    list.Load(store);
    const std::vector<SAxonFrame*> frames = list.ActiveFrames();
    ASSERT_EQ(frames.size(), 2u);
    // The frames are told apart by mode, so the test does not depend on the order in which the
    // store lists its attributes.
    SAxonFrame* tcp = frames[0]->tcp ? frames[0] : frames[1];
    SAxonFrame* udp = frames[0]->tcp ? frames[1] : frames[0];
    EXPECT_EQ(PaddedAxonAddress(tcp->address), "010.001.002.003");
    EXPECT_TRUE(tcp->tcp);
    EXPECT_EQ(PaddedAxonAddress(udp->address), "192.168.000.007");
    EXPECT_FALSE(udp->tcp);
    list.Save(store);
    // Loaded as "TCP", written back in the lower-case spelling that Save uses.
    EXPECT_EQ(Text(store, "frames/10.1.2.3"), "tcp");
    EXPECT_EQ(Text(store, "frames/192.168.0.7"), "udp/tcp");
    EXPECT_EQ(Text(store, "frames/rack-a"), "tcp") << "names that are no address stay";
}

TEST(AxonFrameList, OnlyAFramesAddressIsAddedAndARemovedFrameAddedAgainStays)
{
    CNamedConnectionAttributes store("Axon");
    store.SetAttribute("frames/10.1.2.3", "tcp", false);
    CAxonFrameList list;
    list.Load(store);
    EXPECT_EQ(list.Add(0), nullptr);
    EXPECT_EQ(list.Add(0xFFFFFFFFu), nullptr);
    SAxonFrame* loaded = list.ActiveFrames().at(0);
    EXPECT_TRUE(list.Remove(loaded));
    EXPECT_FALSE(list.Remove(loaded)) << "removed already";
    // The removed entry can still be read here because Remove keeps it in the list.
    SAxonFrame* again = list.Add(loaded->address);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->tcp) << "a new frame talks udp/tcp";
    ASSERT_NE(list.Add(0x0A000001u), nullptr);
    ASSERT_NE(list.Add(0x0A000001u), nullptr) << "the same address twice";
    // One frame added again plus two with the same address; the removed entry is a fourth that
    // does not count.
    EXPECT_EQ(list.ActiveFrames().size(), 3u);
    list.Save(store);
    EXPECT_EQ(Text(store, "frames/10.1.2.3"), "udp/tcp") << "the removal comes first";
    EXPECT_EQ(Text(store, "frames/10.0.0.1"), "udp/tcp");

    CAxonFrameList removing;
    removing.Load(store);
    // ActiveFrames returns a separate vector, so removing inside the loop does not disturb the
    // iteration.
    for (SAxonFrame* frame : removing.ActiveFrames())
        removing.Remove(frame);
    removing.Save(store);
    // A cleared value reads as present but empty, which is why Load must skip empty texts:
    // otherwise a removed frame would come back.
    EXPECT_EQ(Text(store, "frames/10.1.2.3"), "");
    EXPECT_EQ(Text(store, "frames/10.0.0.1"), "");
}

TEST(AxonFrameList, NamesAndAddressesFollowTheirFormats)
{
    uint32_t address = 0;
    EXPECT_TRUE(ParseAxonFrameName("Frames/127.0.0.1", address));
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(AxonFrameName(address), "frames/127.0.0.1");
    EXPECT_EQ(DottedAxonAddress(0x0A010203u), "10.1.2.3");
    // In turn: no address, a wrong prefix, five parts, a part above 255, and no prefix at all.
    for (const char* refused : {"frames/", "frame/1.2.3.4", "frames/1.2.3.4.5", "frames/256.1.1.1", "1.2.3.4"})
        EXPECT_FALSE(ParseAxonFrameName(refused, address)) << refused;
    EXPECT_FALSE(IsAxonFrameAddress(0));
    EXPECT_FALSE(IsAxonFrameAddress(0xFFFFFFFFu));
    EXPECT_TRUE(IsAxonFrameAddress(0x0A000001u));
}

}  // namespace axon_frame_list_test
