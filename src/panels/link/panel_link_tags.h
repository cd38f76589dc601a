// Tags of the panel link's element trees (render messages): what each element tells the panel.
#pragma once

#include <cstdint>

namespace panel_link_tags {

enum ETag : uint16_t
{
    // The panel node and its values.
    eeTag_Panel = 0x1000,                  // component node: the panel
    eeTag_PageItems = 0x1004,              // component node: the page scope 0 shows, its items inside
    eeTag_PanelSize = 0x2010,              // size: width, height
    eeTag_ConfigurationIdentity = 0x2001,  // 16 bytes: the configuration's GUID (zero without one)
    eeTag_PanelNumber = 0x2100,            // int
    eeTag_Recording = 0x4009,              // byte: 1 while the context records
    eeTag_SelectionStyle = 0x201E,         // int
    // Scope groups.
    eeTag_Scope = 0x1002,                  // value node: scope number
    eeTag_ScopeTarget = 0x2109,            // reference
    eeTag_ScopeSource = 0x210A,            // reference: the source waiting for a take
    eeTag_ScopeCurrentSource = 0x210B,     // reference
    eeTag_ScopeCurrentSource2 = 0x210C,    // reference: the same again
    // Keys.
    eeTag_Key = 0x1001,                    // component node: the key (none: blank)
    eeTag_KeySlot = 0x2102,                // int
    eeTag_KeyMimic = 0x1034,               // reference: the key a Mimic key shows
    eeTag_KeyFunction = 0x2101,            // int: effective function (in 0x1003: value kind)
    eeTag_LayoutDefinition = 0x21A5,       // value node: a new text layout id
    eeTag_LayoutMarkup = 0x21A7,           // text: the layout's markup
    eeTag_Parameter = 0x1003,              // component node: the gadget parameter shown
    eeTag_ParameterName = 0x2116,          // text
    eeTag_ParameterValue = 0x2108,         // int
    eeTag_ParameterText = 0x2104,          // text
    eeTag_ParameterWritable = 0x4000,      // byte
    eeTag_ParameterTrigger = 0x4001,       // byte
    eeTag_ParameterReserved = 0x4002,      // byte: 0
    eeTag_ParameterFactor = 0x216C,        // int
    eeTag_ParameterEnumeration = 0x2117,   // text
    eeTag_ParameterFormat = 0x2118,        // text
    eeTag_ParameterMinimum = 0x2119,       // int
    eeTag_ParameterMaximum = 0x211A,       // int
    eeTag_ParameterMinimumText = 0x211B,   // text
    eeTag_ParameterMaximumText = 0x211C,   // text
    eeTag_LayoutText = 0x21A8,             // text: three lines
    eeTag_LayoutId = 0x21A6,               // int
    eeTag_LockHolder = 0x21A9,             // text
    eeTag_KeyRect = 0x2012,                // rectangle
    eeTag_KeyAttachment = 0x210D,          // reference
    eeTag_KeyPicture = 0x210E,             // reference: the key picture
    eeTag_KeyPictureSlot = 0x210F,         // int: 0 none
    eeTag_KeyLabel = 0x2103,               // text
    eeTag_KeyLabelOrName = 0x215D,         // text
    eeTag_KeyLabelOfNumber = 0x215E,       // text
    eeTag_KeyClass = 0x2115,               // text
    eeTag_KeyLockText = 0x219D,            // text
    eeTag_NormalText = 0x2111,             // colour
    eeTag_NormalBackground = 0x2112,       // colour
    eeTag_ActiveText = 0x2113,             // colour
    eeTag_ActiveBackground = 0x2114,       // colour
    eeTag_PanelText = 0x2110,              // text
    eeTag_KeyStyle = 0x2156,               // integer
    eeTag_InlineEditing = 0x4011,          // byte
    eeTag_OverlayPicture = 0x219C,         // byte
    eeTag_StretchOverlay = 0x2199,         // int
    eeTag_NormalOpacity = 0x2184,          // int
    eeTag_ActiveOpacity = 0x2185,          // int
    eeTag_PictureFile = 0x215C,            // text; also the resource node (component node, none)
    eeTag_ResourceNumber = 0x2197,         // int: resource number + 1
    eeTag_ResourceStamp = 0x2193,          // qword
    eeTag_NormalBlink = 0x215A,            // byte
    eeTag_ActiveBlink = 0x215B,            // byte
};

}  // namespace panel_link_tags
