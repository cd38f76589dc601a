// The router state behind the Quartz router emulation: per level the current source of each
// target (as known from the model) and the source last announced to the automation, and the
// answers to the automation's commands. The driver supplies layer bindings, look-ups, crosspoint
// reports and the line output through Host; no I/O and no driver state here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "drivers/routers/quartz_protocol.h"

namespace quartz {

class EmulationModel
{
public:
    /// What the model needs from its driver.
    class Host
    {
    public:
        /// Whether the driver layer is bound to a matrix layer.
        virtual bool IsLevelBound(int level) = 0;
        /// Target count of a bound level.
        virtual int TargetCount(int level) = 0;
        /// Index among the layer's sources of the target's current source; -1 when there is none
        /// or it is not on the layer.
        virtual int LookUpSource(int level, int targetIndex) = 0;
        /// A set command from the automation for one level.
        virtual void ReportCrosspoint(int level, int targetIndex, int sourceIndex) = 0;
        /// Writes one line (with its carriage return).
        virtual void Send(std::string_view line) = 0;

    protected:
        ~Host() = default;
    };

    /// Not determined / nothing announced.
    static constexpr int kUnknown = -1;

    explicit EmulationModel(Host& host);

    /// Handles one received line (without its carriage return); returns what it was read as
    /// (Refused lines change nothing and are not answered).
    ControllerCommand HandleLine(std::string_view line);
    /// The model's target on level now has sourceIndex (-1 = none or not on the layer); stores
    /// it and announces ".U" when it differs from the last announced source.
    void OnTargetSource(int level, int targetIndex, int sourceIndex);

    /// Stored state of one target; kUnknown when the level was never used or out of range.
    int CurrentSource(int level, int targetIndex) const;
    int AnnouncedSource(int level, int targetIndex) const;

private:
    struct LevelTable
    {
        std::array<int, kEmulationLimit> current;
        std::array<int, kEmulationLimit> announced;
        LevelTable()
        {
            current.fill(kUnknown);
            announced.fill(kUnknown);
        }
    };

    LevelTable& Table(int level);
    const LevelTable* Find(int level, int targetIndex) const;
    void Interrogate(const ControllerCommand& command);
    void List(const ControllerCommand& command);
    void Set(const ControllerCommand& command);

    Host& m_Host;
    std::array<std::unique_ptr<LevelTable>, kLevelCount> m_Levels;
};

}  // namespace quartz
