package quillon.net;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;

import org.junit.Test;

import quillon.testing.Fixtures;
import quillon.testing.Mutator;

/**
 * Mutated stream replies (header and packets): the reader gives exactly the
 * packets a model of the wire format finds, then stops cleanly or with an
 * IOException; nothing else escapes, and no packet is larger than the format allows.
 */
public class PacketReaderMutationTest {
    static final byte[] HEADER = "HTTP/1.0 200 OK\r\nContent-Length: 1000000000\r\n\r\n".getBytes(ServerRequests.UTF8);

    /** The packets of bytes after the header, as the wire format defines them; null entry marks a cut packet. */
    static List<Packet> modelPackets(byte[] b, int at) {
        List<Packet> out = new ArrayList<Packet>();
        while (at < b.length) {
            if (b.length - at < 4) {
                out.add(null);
                return out;
            }
            int length = (b[at] & 0xFF) | ((b[at + 1] & 0xFF) << 8);
            if (b.length - at - 4 < length) {
                out.add(null);
                return out;
            }
            byte[] payload = new byte[length];
            System.arraycopy(b, at + 4, payload, 0, length);
            out.add(new Packet(b[at + 3] & 0xFF, (b[at + 2] & 1) != 0, payload));
            at += 4 + length;
        }
        return out;
    }

    static int headerEnd(byte[] b) {
        for (int i = 0; i + 3 < b.length && i < PacketReader.MAX_HEADER_BYTES; i++) {
            if (b[i] == '\r' && b[i + 1] == '\n' && b[i + 2] == '\r' && b[i + 3] == '\n') return i + 4;
        }
        return -1;
    }

    @Test
    public void mutatedStreamsGiveTheModelsPacketsOrAnIOException() throws Exception {
        byte[] packets = Fixtures.streamBytes("moving_20k");
        ByteArrayOutputStream whole = new ByteArrayOutputStream();
        whole.write(HEADER);
        whole.write(packets, 0, Math.min(packets.length, 20000));
        byte[] clean = whole.toByteArray();

        Mutator m = new Mutator(20261212L);
        long until = System.currentTimeMillis() + Mutator.budgetMillis();
        int cases = 0;
        int headersAccepted = 0;
        while (System.currentTimeMillis() < until) {
            byte[] input = cases == 0 ? clean : m.mutate(clean);
            cases++;
            PacketReader reader = new PacketReader(new ByteArrayInputStream(input));
            try {
                reader.readReplyHeader();
            } catch (IOException e) {
                continue;
            } catch (RuntimeException e) {
                fail("reply header: " + e + m.replay());
            }
            headersAccepted++;
            int end = headerEnd(input);
            assertTrue("an accepted header ends with an empty line" + m.replay(), end > 0);
            List<Packet> want = modelPackets(input, end);
            int i = 0;
            try {
                Packet p;
                while ((p = reader.next()) != null) {
                    assertTrue("more packets than the bytes hold" + m.replay(), i < want.size() && want.get(i) != null);
                    Packet w = want.get(i++);
                    assertEquals(w.kind, p.kind);
                    assertEquals(w.key, p.key);
                    assertTrue(p.payload.length <= 65535);
                    assertArrayEquals("packet " + i + m.replay(), w.payload, p.payload);
                }
                assertEquals("a clean end comes after the last whole packet" + m.replay(), want.size(), i);
            } catch (IOException e) {
                assertTrue("only a cut packet ends the stream with an error" + m.replay(),
                           i == want.size() - 1 && want.get(i) == null);
            } catch (RuntimeException e) {
                fail("packets: " + e + m.replay());
            }
        }
        System.out.println("packet reader: " + cases + " mutated streams, " + headersAccepted + " with a header accepted, seed " + m.seed);
        assertTrue(cases > 1 && headersAccepted > 0);
    }
}
