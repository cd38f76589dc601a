/*
 * The runner lives in one function-local static, so SetCommModalRunner can hand back the previous
 * one by exchange and a caller can restore it.
 */
#include "ui/dialogs/comm/comm_modal.h"

#include <utility>

namespace comm_modal {

CommModalRunner& Runner()
{
    static CommModalRunner runner;
    return runner;
}

}  // namespace comm_modal

CommModalRunner SetCommModalRunner(CommModalRunner runner)
{
    return std::exchange(comm_modal::Runner(), std::move(runner));
}

int RunCommModal(QDialog& dialog)
{
    const CommModalRunner& runner = comm_modal::Runner();
    return runner ? runner(dialog) : dialog.exec();
}
