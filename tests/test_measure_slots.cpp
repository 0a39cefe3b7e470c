/*
 * Checks the core count in two ways. Table rows hand made-up affinity masks and quota texts
 * straight to usableCores, so their results depend on nothing of the machine they run on. The last
 * test narrows the real affinity, asks usableCoresOfThisProcess and puts the old mask back before
 * it judges the answer, because the mask would outlast the test.
 */
#include "localservice/UsableCores.h"

#include <QtTest>

#include <string>
#include <vector>

Q_DECLARE_METATYPE(std::vector<std::string>)

// How many measurements the service runs at once: one per core the process may really use,
// by its affinity mask and the CPU quota of its control groups.
class TestMeasureSlots : public QObject {
    Q_OBJECT

private slots:
    void slotsFollowTheCoresTheProcessMayUse_data() {
        QTest::addColumn<int>("firstCore");
        QTest::addColumn<int>("cores");
        QTest::addColumn<std::vector<std::string>>("cpuMax");
        QTest::addColumn<int>("measuring");
        using Texts = std::vector<std::string>;
        QTest::newRow("all cores, no control group") << 0 << 15 << Texts{} << 15;
        QTest::newRow("no quota") << 0 << 15 << Texts{"max 100000\n"} << 15;
        QTest::newRow("pinned to 4 cores") << 3 << 4 << Texts{"max 100000\n"} << 4;
        QTest::newRow("quota of 4 cores") << 0 << 15 << Texts{"400000 100000\n"} << 4;
        // 150000 / 100000 is 1.5, and a part of a core counts as a whole one, so 2 are expected.
        QTest::newRow("quota of 1.5 cores") << 0 << 15 << Texts{"150000 100000\n"} << 2;
        QTest::newRow("quota under one core") << 0 << 15 << Texts{"20000 100000\n"} << 1;
        QTest::newRow("quota above the affinity") << 0 << 2 << Texts{"800000 100000\n"} << 2;
        QTest::newRow("the tightest of nested groups")
            << 0 << 15 << Texts{"max 100000\n", "800000 100000\n", "300000 100000\n"} << 3;
        // 50000 / 10000 is 5; with the period taken as 100000 the result would be 1.
        QTest::newRow("period of its own") << 0 << 15 << Texts{"50000 10000\n"} << 5;
        QTest::newRow("unreadable text") << 0 << 8 << Texts{"", "four cores", "-1 100000"} << 8;
        QTest::newRow("no period") << 0 << 8 << Texts{"400000 0\n"} << 8;
        QTest::newRow("empty affinity mask") << 0 << 0 << Texts{} << 1;
    }

    void slotsFollowTheCoresTheProcessMayUse() {
        QFETCH(int, firstCore);
        QFETCH(int, cores);
        QFETCH(std::vector<std::string>, cpuMax);
        QFETCH(int, measuring);
        cpu_set_t affinity;
        CPU_ZERO(&affinity);
        // The pinned row sets bits 3 to 6: the expected 4 is the number of bits set, not the
        // highest index.
        for (int i = firstCore; i < firstCore + cores; ++i)
            CPU_SET(i, &affinity);
        QCOMPARE(vardeen::usableCores(affinity, cpuMax), static_cast<std::size_t>(measuring));
    }

    // Pinned to two of its cores, the process may use at most those two, whatever the
    // machine has.
    void thisProcessCountsItsAffinity() {
        cpu_set_t all;
        QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int i = 0, kept = 0; i < CPU_SETSIZE && kept < 2; ++i) {
            if (CPU_ISSET(i, &all)) {
                CPU_SET(i, &two);
                ++kept;
            }
        }
        QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
        const std::size_t pinned = vardeen::usableCoresOfThisProcess();
        // Must come before the checks: a failing QVERIFY returns at once and would leave the
        // narrow mask in force.
        QCOMPARE(sched_setaffinity(0, sizeof all, &all), 0);
        QVERIFY(pinned >= 1);
        // Counted rather than written as 2, since on a single core the loop above finds only one
        // bit to keep.
        QVERIFY(pinned <= static_cast<std::size_t>(CPU_COUNT(&two)));
    }
};

QTEST_GUILESS_MAIN(TestMeasureSlots)
#include "test_measure_slots.moc"
