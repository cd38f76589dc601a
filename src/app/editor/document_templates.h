// The document templates: each editor window kind pairs the configuration document with a frame
// class and an initial view class; the resource number selects the frame's menu, accelerators,
// icon and initial title. Template 25 (the crosspoint matrix) is the main template, the one that
// opens ".zez" files; the others open further windows on the same document.
#pragma once

#include <array>
#include <cstddef>
#include <string>

struct CDocTemplate
{
    /// 1..25, the order in which they are made.
    int order = 0;
    int resourceId = 0;
    const char* frameClass = "";
    const char* viewClass = "";
};

class CDocumentTemplates
{
public:
    static constexpr size_t kCount = 25;
    static constexpr size_t kMain = 25;

    /// Builds the 25 templates in their order (again: nothing changes).
    void Create();
    bool IsCreated() const { return m_Created; }
    /// Template `order` (1..25), or null before Create or out of range.
    const CDocTemplate* Get(size_t order) const;
    const CDocTemplate* Main() const { return Get(kMain); }
    /// The first template whose view class is `viewClass`, or null.
    const CDocTemplate* FindByView(const std::string& viewClass) const;

private:
    bool m_Created = false;
    std::array<CDocTemplate, kCount> m_Templates{};
};

/// The process's templates (made at start-up, CreateDocumentTemplates).
CDocumentTemplates& GetDocumentTemplates();
