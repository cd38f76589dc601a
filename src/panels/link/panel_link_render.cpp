// The render pass of the panel link: what every key of the bound panel shows, compared with what
// the driver sent last, and the differences sent in one render message.

#include <cstring>

#include "comm/express.h"
#include "model/matrix.h"
#include "panels/link/panel_link.h"
#include "panels/link/panel_link_tags.h"
#include "panels/model/panel.h"
#include "platform/guid.h"

void CSerial_S101_Slave_tqzPanel::RenderPanel()
{
    CPanel_Context* context = GetContext();
    CPanel* panel = context ? context->GetPanel() : nullptr;
    if (!panel)
        return;
    if (context->HasChanged(m_nRenderedChangeCount))
    {
        CExpress tree;
        CExpressNode* root = AddPanelNode(tree, *context, *panel);
        (void)root;
        SendRenderMessage(tree);
    }
    FlushPictureUploads();
}

CExpressNode* CSerial_S101_Slave_tqzPanel::AddPanelNode(CExpress& tree, CPanel_Context& context, CPanel& panel)
{
    using namespace panel_link_tags;
    auto* node = new CExpressNode(&tree, eeTag_Panel, &panel);
    node->AddPair(eeTag_PanelSize, panel.GetWidth(), panel.GetHeight());
    if (HoldsConfiguration())
    {
        const std::array<uint8_t, 16> identity =
            platform::ToBytes(GetMatrix()->GetMatrix().GetConfigurationId());
        node->AddBytes16(eeTag_ConfigurationIdentity, identity.data());
    }
    else
        node->AddBytes16(eeTag_ConfigurationIdentity, nullptr);
    node->AddFlag(eeTag_PanelNumber, static_cast<uint32_t>(panel.GetPanelNumber()));
    node->AddByte(eeTag_Recording, context.IsRecording() ? 1 : 0);
    node->AddFlag(eeTag_SelectionStyle, static_cast<uint32_t>(panel.GetSelectionStyle()));
    return node;
}
