// The Axon listener's settings dialog on a connection store of its own: the frames shown, the
// address check of "Add", "Remove" and what the save writes.

#include "ui/dialogs/comm/axon_frames_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <string>

#include "app/editor/editor_test_support.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "ui/controls/list_ctrl.h"
#include "ui/controls/snapshot_test_support.h"

namespace axon_frames_dialog_test {

// Takes one dialog through a whole session on a local store: two attributes are loaded, addresses
// typed, a frame added, the loaded one removed, and the result saved and read back. The steps
// build on each other, so the order matters: the click on "Add" uses the text the address loop
// left behind, and the final checks rely on both edits.
TEST(AxonFramesDialog, ShowsTheFramesChecksTheAddressAndSavesTheList)
{
    editor_test::App();
    // Registration has to come first: without a factory for the class, CreateCommPortsDialog hands
    // back the default dialog and the cast below gives null.
    RegisterCommPortsDialogs();
    std::unique_ptr<CDialog_CommPorts> made = CreateCommPortsDialog(FindProtocol("Gadget-Connector-Axon"), nullptr);
    auto* dialog = dynamic_cast<CDialog_CommPorts_Axon_Frames*>(made.get());
    ASSERT_NE(dialog, nullptr) << "shown without a configuration: the frames are the connection's";
    EXPECT_FALSE(dialog->IsPerConfiguration());
    CNamedConnectionAttributes store("Axon");
    store.SetAttribute("frames/10.1.2.3", "TCP", false);
    // Not a dotted address, so it gets no row in the list; the last check shows that saving leaves
    // it as it was.
    store.SetAttribute("frames/rack-a", "tcp", false);
    dialog->LoadAttributes(store);
    dialog->resize(440, 240);
    dialog->show();
    CListCtrlEx* list = dialog->List();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->item(0, 0)->text(), "010.001.002.003");
    EXPECT_EQ(list->item(0, 1)->text(), "tcp");

    // The valid address stands last because the field must still hold it for the click after the
    // loop.
    const struct
    {
        const char* text;
        bool enabled;
    } addresses[] = {{"", false}, {"10.0.0", false}, {"0.0.0.0", false}, {"255.255.255.255", false}, {"10.0.0.9", true}};
    for (const auto& c : addresses)
    {
        dialog->AddressEdit()->setText(c.text);
        EXPECT_EQ(dialog->AddButton()->isEnabled(), c.enabled) << c.text;
    }
    dialog->AddButton()->click();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->item(1, 0)->text(), "010.000.000.009");
    EXPECT_EQ(list->item(1, 1)->text(), "udp/tcp");
    snapshot_test::Save(*dialog, "axon_frames_dialog");

    EXPECT_FALSE(dialog->RemoveButton()->isEnabled());
    list->selectRow(0);
    EXPECT_TRUE(dialog->RemoveButton()->isEnabled());
    dialog->RemoveButton()->click();
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(dialog->AddressEdit()->text(), "10.1.2.3") << "the removed frame's address goes back into the field";
    EXPECT_TRUE(dialog->AddButton()->isEnabled());

    dialog->SaveAttributes(store);
    std::string text;
    // A removed frame stays in the store with an empty text, so the lookup still succeeds.
    EXPECT_TRUE(store.GetAttribute("frames/10.1.2.3", text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(store.GetAttribute("frames/10.0.0.9", text));
    EXPECT_EQ(text, "udp/tcp");
    EXPECT_TRUE(store.GetAttribute("frames/rack-a", text));
    EXPECT_EQ(text, "tcp");
    dialog->close();
}

}  // namespace axon_frames_dialog_test
