"""Receipts, cash and the session of the emulated device: registers that add up."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import DeviceTestCase as ReceiptTestCase, PW30, PW1, n, line, adjust, close  # noqa: E402

class Receipts(ReceiptTestCase):
    def test_sale_receipt_registers_add_up(self):
        # Milk: 2 x 12.34 in department 1 with tax 1 (20%); bread: 1.5 x 40.00 in department 2.
        self.run_ok(line(0x80, 2000, 1234, 1, (1, 0, 0, 0), "Milk"))
        self.assertEqual(self.mode(), 0x08)
        self.run_ok(line(0x80, 1500, 4000, 2, text="Bread"))
        self.run_ok(adjust(0x86, 100))  # discount 1.00
        self.run_ok(adjust(0x87, 50))  # charge 0.50
        subtotal = int.from_bytes(self.run_ok(bytes([0x89]) + PW30)[1:], "little")
        self.assertEqual(subtotal, 2468 + 6000 - 100 + 50)
        # Receipt registers while the receipt is open.
        self.assertEqual(self.cash(0), 2468)
        self.assertEqual(self.cash(4), 6000)
        # Pay 50.00 by card and 40.00 in cash: change 5.82.
        answer = self.run_ok(close([4000, 5000]))
        change = int.from_bytes(answer[1:], "little")
        self.assertEqual(change, 5000 + 4000 - subtotal)
        self.assertEqual(self.mode(), 0x02)
        # Day registers.
        self.assertEqual(self.cash(121), 2468)
        self.assertEqual(self.cash(125), 6000)
        self.assertEqual(self.cash(185), 100)
        self.assertEqual(self.cash(189), 50)
        self.assertEqual(self.cash(193), 4000 - change)  # cash kept
        self.assertEqual(self.cash(197), 5000)  # payment type 2
        self.assertEqual(self.cash(121) + self.cash(125) - self.cash(185) + self.cash(189),
                         self.cash(193) + self.cash(197))
        self.assertEqual(self.cash(241), 4000 - change)  # drawer
        self.assertEqual(self.cash(120), self.cash(241))
        self.assertEqual(self.cash(209), 2468)  # tax A turnover
        self.assertEqual(self.cash(225), 411)  # 2468 * 20 / 120, rounded
        self.assertEqual(self.op(144), 1)  # daily sale receipts
        self.assertEqual(self.op(72), 1)  # daily lines in department 1
        state = self.emu.control(cmd="state")["state"]
        self.assertTrue(state["session_open"])
        self.assertEqual(state["session_number"], 1)

    def test_receipt_discount_in_percent(self):
        self.run_ok(line(0x80, 1000, 10000, 1))
        change = int.from_bytes(self.run_ok(close([10000], percent=1000))[1:], "little")  # 10 %
        self.assertEqual(change, 1000)
        self.assertEqual(self.cash(185), 1000)

    def test_return_and_buy_take_cash_out_of_the_drawer(self):
        self.assertEqual(self.run_err(line(0x82, 1000, 500, 1)), 0)
        self.assertEqual(self.mode(), 0x28)
        self.assertEqual(self.run_err(close([500])), 70)  # no cash in the drawer
        self.run_ok(bytes([0x88]) + PW30)
        self.run_ok(bytes([0x50]) + PW30 + n(1000, 5))
        self.run_ok(line(0x82, 1000, 500, 1))
        self.run_ok(close([500]))
        self.assertEqual(self.cash(241), 500)
        self.assertEqual(self.cash(123), 500)  # day sale returns, department 1
        self.run_ok(line(0x81, 1000, 200, 3))
        self.assertEqual(self.mode(), 0x18)
        self.run_ok(close([200]))
        self.assertEqual(self.cash(241), 300)
        self.run_ok(line(0x83, 1000, 100, 1))
        self.assertEqual(self.mode(), 0x38)
        self.run_ok(close([100]))
        self.assertEqual(self.cash(241), 400)

    def test_receipt_errors(self):
        cases = [
            ([line(0x80, 1000, 100, 1)], line(0x81, 1000, 100, 1), 73),  # another receipt type
            ([line(0x80, 1000, 100, 1)], line(0x84, 1000, 200, 1), 45),  # storno above the department
            ([line(0x80, 1000, 100, 1)], close([99]), 69),  # payments short
            ([line(0x80, 1000, 100, 1)], close([0, 150]), 77),  # cashless above the total
            ([line(0x80, 1000, 100, 1)], adjust(0x86, 101), 90),  # discount above the subtotal
            ([], close([100]), 85),  # no receipt
            ([], bytes([0x88]) + PW30, 85),
            ([], line(0x80, 1000, 100, 17), 99),
            ([line(0x80, 1000, 100, 1)], bytes([0x8D]) + PW30 + b"\x00", 74),
            ([line(0x80, 1000, 100, 1)], bytes([0x41]) + PW30, 74),
            ([], bytes([0x51]) + PW30 + n(1, 5), 70),
            ([], line(0x80, 1000, 100, 1, password=n(4321, 4)), 79),
        ]
        for before, data, error in cases:
            with self.subTest(code="%02X" % data[0], error=error):
                self.reset()
                for b in before:
                    self.run_ok(b)
                self.assertEqual(self.run_err(data), error)

    def test_storno_and_cancel(self):
        self.run_ok(line(0x80, 1000, 300, 1))
        self.run_ok(line(0x84, 1000, 100, 1))
        self.assertEqual(int.from_bytes(self.run_ok(bytes([0x89]) + PW30)[1:], "little"), 200)
        self.run_ok(bytes([0x88]) + PW30)
        self.assertEqual(self.mode(), 0x02)
        self.assertEqual(self.cash(0), 0)
        self.assertEqual(self.cash(121), 0)
        self.assertEqual(self.op(157), 1)

    def test_open_receipt_explicitly(self):
        self.run_ok(bytes([0x8D]) + PW30 + b"\x01")
        self.assertEqual(self.mode(), 0x18)
        self.assertEqual(self.run_err(line(0x80, 1000, 1, 1)), 73)
        self.run_ok(line(0x81, 1000, 1, 1))
        self.assertEqual(self.run_err(bytes([0x8D]) + PW30 + b"\x00"), 74)
        self.assertEqual(self.run_err(bytes([0x8D]) + PW30 + b"\x04"), 51)

    def test_operator_number_in_answers(self):
        self.assertEqual(self.run_ok(line(0x80, 1000, 100, 1, password=PW1))[0], 1)
        self.assertEqual(self.run_ok(close([100], password=PW1))[0], 1)


class CashAndSession(ReceiptTestCase):
    def test_cash_in_and_out(self):
        a = self.run_ok(bytes([0x50]) + PW30 + n(10000, 5))
        self.assertEqual(a[0], 30)
        first = int.from_bytes(a[1:3], "little")
        a = self.run_ok(bytes([0x51]) + PW30 + n(2500, 5))
        self.assertEqual(int.from_bytes(a[1:3], "little"), first + 1)
        self.assertEqual(self.cash(241), 7500)
        self.assertEqual(self.cash(242), 10000)
        self.assertEqual(self.cash(243), 2500)
        self.assertEqual(self.op(153), 1)
        self.assertEqual(self.op(154), 1)
        self.assertEqual(self.run_err(bytes([0x51]) + PW30 + n(7501, 5)), 70)

    def test_session_cycle(self):
        self.assertEqual(self.mode(), 0x04)
        self.assertEqual(self.run_err(bytes([0x41]) + PW30), 61)
        self.run_ok(bytes([0xE0]) + PW30)
        self.assertEqual(self.mode(), 0x02)
        self.assertEqual(self.run_err(bytes([0xE0]) + PW30), 60)
        self.run_ok(line(0x80, 1000, 700, 1))
        self.run_ok(close([700]))
        self.run_ok(bytes([0x40]) + PW30)  # X report keeps the day
        self.assertEqual(self.cash(121), 700)
        self.run_ok(bytes([0x41]) + PW30)
        self.assertEqual(self.mode(), 0x04)
        self.assertEqual(self.cash(121), 0)
        self.assertEqual(self.cash(241), 700)  # the drawer stays
        self.assertEqual(self.op(159), 1)
        long_status = self.run_ok(bytes([0x11]) + PW30)
        self.assertEqual(int.from_bytes(long_status[34:36], "little"), 1)  # last session number

    def test_session_over_24_hours(self):
        self.run_ok(bytes([0xE0]) + PW30)
        self.emu.control(cmd="set", session_expired=True)
        self.assertEqual(self.mode(), 0x03)
        self.assertEqual(self.run_err(line(0x80, 1000, 1, 1)), 22)
        self.run_ok(bytes([0x41]) + PW30)
        self.assertEqual(self.mode(), 0x04)

    def test_closed_session_without_auto_opening(self):
        self.emu.control(cmd="table", table=1, row=1, field=5, value=0)
        self.assertEqual(self.run_err(line(0x80, 1000, 1, 1)), 2)
        self.assertEqual(self.run_err(bytes([0x50]) + PW30 + n(1, 5)), 2)
        self.assertEqual(self.mode(), 0x04)
        self.run_ok(bytes([0xE0]) + PW30)
        self.run_ok(line(0x80, 1000, 1, 1))
        self.assertEqual(self.mode(), 0x08)

    def test_nonfiscal_document(self):
        self.run_ok(bytes([0xE2]) + PW30)
        self.assertEqual(self.mode(), 0x48)
        self.assertEqual(self.run_err(line(0x80, 1000, 1, 1)), 74)
        self.run_ok(bytes([0xE3]) + PW30)
        self.assertEqual(self.mode(), 0x04)

    def test_fiscal_storage_documents_follow(self):
        before = self.emu.control(cmd="state")["state"]["fs"]["last_document"]
        self.run_ok(line(0x80, 1000, 1, 1))
        self.run_ok(close([1]))
        self.run_ok(bytes([0x41]) + PW30)
        fs = self.emu.control(cmd="state")["state"]["fs"]
        self.assertEqual(fs["last_document"], before + 3)  # session open, receipt, session close
        self.assertEqual([d[1] for d in fs["documents"]], ["session_open", "receipt", "session_close"])


if __name__ == "__main__":
    unittest.main()
