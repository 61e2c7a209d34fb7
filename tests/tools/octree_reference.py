#!/usr/bin/env python3
"""Independent reference of the Optimal palette's colour octree.

Written from the algorithm's description alone (node array with slots from 1, free list,
candidate lists per level, merging of the newest node of the deepest list), without looking at
the C++ code. It prints the palette of the golden test picture as C++ initialisers, so that
tests/imaging/test_cOctree_golden.cpp can be checked against it:

    python3 tests/tools/octree_reference.py
"""

import struct


def f32(x):
    """Rounds a Python float to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Node:
    __slots__ = ("is_leaf", "in_list", "sum_r", "sum_g", "sum_b", "count", "child", "next")

    def __init__(self):
        self.is_leaf = False
        self.in_list = False
        self.sum_r = self.sum_g = self.sum_b = 0
        self.count = 0
        self.child = [0] * 8
        self.next = 0


class Octree:
    def __init__(self, n_levels, weights):
        self.nodes = [Node() for _ in range(51)]  # slot 0 unused, slots 1..50
        self.level_head = [0] * 9  # indexed 1..8
        self.n_levels = n_levels
        self.node_count = 1
        self.free_head = 0
        self.leaf_count = 0
        self.weights = [f32(w) for w in weights]

    def last_slot(self):
        return len(self.nodes) - 1

    def alloc_node(self):
        self.node_count += 1
        if self.free_head != 0:
            slot = self.free_head
            self.free_head = self.nodes[slot].next
            self.nodes[slot].child = [0] * 8
            return slot
        if self.node_count > self.last_slot():
            new_last = round(self.node_count * 1.1)  # Python rounds halves to even
            while self.last_slot() < new_last:
                self.nodes.append(Node())
        return self.node_count

    def free_node(self, slot):
        n = self.nodes[slot]
        n.next = self.free_head
        self.free_head = slot
        n.is_leaf = False
        n.in_list = False
        self.node_count -= 1

    def insert_color(self, node, level, ranges, rgb):
        bits = []
        new_ranges = []
        for (lo, hi), v, w in zip(ranges, rgb, self.weights):
            mid = round(lo / 2 + hi / 2)
            p = f32(v * w)
            if p > mid:
                bits.append(1)
                new_ranges.append((mid, hi))
            else:
                bits.append(0)
                new_ranges.append((lo, mid))
        octant = bits[0] + 2 * bits[1] + 4 * bits[2]
        child = self.nodes[node].child[octant]
        if child == 0:
            child = self.alloc_node()
            self.nodes[node].child[octant] = child
            c = self.nodes[child]
            c.is_leaf = level == self.n_levels
            c.next = 0
            c.count = 0
            c.sum_r = c.sum_g = c.sum_b = 0
        c = self.nodes[child]
        if c.is_leaf:
            if c.count == 0:
                self.leaf_count += 1
            c.count += 1
            c.sum_r += rgb[0]
            c.sum_g += rgb[1]
            c.sum_b += rgb[2]
            return
        if not c.in_list:
            c.next = self.level_head[level]
            self.level_head[level] = child
            c.in_list = True
        self.insert_color(child, level + 1, new_ranges, rgb)

    def merge_deepest_node(self):
        k = self.n_levels
        while k >= 1 and self.level_head[k] == 0:
            k -= 1
        if k < 1:
            return False
        slot = self.level_head[k]
        node = self.nodes[slot]
        self.level_head[k] = node.next
        tr = tg = tb = tc = 0
        for o in range(8):
            ch = node.child[o]
            if ch != 0:
                c = self.nodes[ch]
                tr += c.sum_r
                tg += c.sum_g
                tb += c.sum_b
                tc += c.count
                self.free_node(ch)
                self.leaf_count -= 1
                node.child[o] = 0
        self.leaf_count += 1
        node.sum_r, node.sum_g, node.sum_b, node.count = tr, tg, tb, tc
        node.is_leaf = True
        return True


def create_optimal(pixels, n_colors, n_levels, weights=(1.0, 1.0, 1.0)):
    """pixels: rows of (r, g, b), top row first. Returns the list of (r, g, b) entries."""
    tree = Octree(n_levels, weights)
    for row in pixels:
        for rgb in row:
            tree.insert_color(1, 1, [(0, 255)] * 3, rgb)
            while tree.leaf_count > n_colors:
                if not tree.merge_deepest_node():
                    break
    out = []
    for slot in range(1, tree.last_slot() + 1):
        n = tree.nodes[slot]
        if n.is_leaf:
            out.append(tuple(round(s / n.count) for s in (n.sum_r, n.sum_g, n.sum_b)))
    return out


def golden_picture():
    """The 24 x 20 test picture: smooth ramps with a little noise from a 32-bit LCG."""
    w, h = 24, 20
    state = 12345
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
            noise = (state >> 24) & 31
            r = (x * 10 + noise) & 255
            g = (y * 12 + (noise >> 1)) & 255
            b = (x * y + 3 * noise) & 255
            row.append((r, g, b))
        rows.append(row)
    return rows


if __name__ == "__main__":
    pic = golden_picture()
    for name, weights in (("kUnweighted", (1.0, 1.0, 1.0)), ("kWeighted", (0.36, 0.436, 0.341))):
        pal = create_optimal(pic, 16, 8, weights)
        print(f"// {len(pal)} entries")
        print(f"const Rgb {name}[] = {{")
        for i in range(0, len(pal), 4):
            print("    " + " ".join("{%d, %d, %d}," % e for e in pal[i : i + 4]))
        print("};")
