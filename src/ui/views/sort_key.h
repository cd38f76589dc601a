#pragma once

// The sort key of the editor's lists: a column and a direction; a click on the sort column
// turns the direction, a click on another column sorts by it ascending.

struct SListSortKey
{
    int column = 0;
    bool ascending = true;

    void Click(int clicked)
    {
        ascending = clicked == column ? !ascending : true;
        column = clicked;
    }
};
