// The redirect chains every downloader is tested over: each of the four redirect statuses, from one
// hop up to maxHops, as the rows of a data function with "status" and "hops" columns.
#pragma once

#include <QtTest>

inline void addRedirectChainRows(int maxHops)
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("hops");
    for (const int status : {301, 302, 307, 308}) {
        for (int hops = 1; hops <= maxHops; ++hops)
            QTest::addRow("%d x%d", status, hops) << status << hops;
    }
}
