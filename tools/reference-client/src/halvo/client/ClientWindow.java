package halvo.client;

import java.awt.BorderLayout;
import java.awt.GraphicsEnvironment;
import java.lang.reflect.InvocationTargetException;
import java.util.concurrent.CountDownLatch;
import javax.swing.BorderFactory;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * A small window, so a player (or a screenshot) sees that the client runs.
 * With no display it is skipped and the client runs headless.
 */
public final class ClientWindow {
    private final JFrame frame;
    private final CountDownLatch closed = new CountDownLatch(1);

    private ClientWindow(JFrame frame) {
        this.frame = frame;
    }

    /** The shown window, or null when there is no display. */
    public static ClientWindow showIfPossible(String title, String text) {
        if (GraphicsEnvironment.isHeadless()) return null;
        JFrame[] made = new JFrame[1];
        try {
            SwingUtilities.invokeAndWait(() -> {
                JFrame frame = new JFrame(title);
                JLabel label = new JLabel(text);
                label.setBorder(BorderFactory.createEmptyBorder(24, 32, 24, 32));
                frame.getContentPane().add(label, BorderLayout.CENTER);
                frame.setDefaultCloseOperation(WindowConstants.DISPOSE_ON_CLOSE);
                frame.pack();
                frame.setLocationRelativeTo(null);
                frame.setVisible(true);
                made[0] = frame;
            });
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return null;
        } catch (InvocationTargetException | RuntimeException e) {
            // A display that refuses us is no reason to stop the game.
            return null;
        }
        ClientWindow window = new ClientWindow(made[0]);
        made[0].addWindowListener(new java.awt.event.WindowAdapter() {
            @Override
            public void windowClosed(java.awt.event.WindowEvent e) {
                window.closed.countDown();
            }
        });
        return window;
    }

    /** Blocks until the player closes the window. */
    public void awaitClosed() throws InterruptedException {
        closed.await();
    }

    public void dispose() {
        SwingUtilities.invokeLater(frame::dispose);
    }
}
